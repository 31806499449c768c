#pragma once
// Installing a catalog package with its vendor's own installer: download over HTTPS into
// %LOCALAPPDATA%\vorlent\software_downloads, check the expected SHA-256 and the Authenticode
// signature and signer, then run it silently. The file stays open without write or delete
// sharing from the digest to the end of the run, so the bytes that were checked are the
// bytes that run. Where the package also has a winget id, a failed download or start hands
// the upgrade to winget instead.

#include "software/software_catalog.h"
#include "software/update_records.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vorlent::software {

// The file name of a download: the address's last path segment when it ends in .exe or .msi,
// else "<id>-setup.exe" / "<id>-setup.msi"; never anything that leaves the folder.
std::string download_file_name(std::string_view download_url, std::string_view package_id, std::string_view install_type);

std::filesystem::path software_downloads_dir();

// Whether the catalog gives what a direct install needs: an address and something to check
// the file against (an expected digest or signer fragments).
bool can_install_directly(const CatalogPackage& package);

// "SHA256 mismatch.\nExpected: …\nActual:   …", or nullopt when `actual` matches.
std::optional<std::string> digest_mismatch_text(std::string_view expected_field, std::string_view actual);

// With the catalog an install may trust (load_install_catalog: never the cache file when elevated).
UpgradeResult install_catalog_package(const std::string& id);
// The same with the catalog given (tests).
UpgradeResult install_catalog_package(const SoftwareCatalog& catalog, const std::string& id);

}  // namespace vorlent::software

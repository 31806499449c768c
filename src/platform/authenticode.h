#pragma once
// The one check of a downloaded program before it is run: its Authenticode signature must
// verify (WinVerifyTrust) and the signer's certificate chain must end in a trusted root with
// no error at all (the chain's TrustStatus.dwErrorStatus is 0). WinVerifyTrust alone lets an
// untrusted or unknown root through on some systems, so the chain status is read as well.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlent::platform {

struct SignatureCheck {
    bool trusted = false;
    // The signer certificate's subject, "CN=…, O=…, C=…" (when a signer was found).
    std::string signer_subject;
    // Its common name alone ("Example Ltd").
    std::string signer_common_name;
    // Its organisation (O=) alone; empty when the subject names none.
    std::string signer_organization;
    // Why the file is refused, for the user (when not trusted).
    std::string failure;
};

// `open_file` may be a handle already open on `path` (read access) so that the bytes that
// were checked are the bytes that stay locked until the caller runs them.
SignatureCheck verify_authenticode(const std::filesystem::path& path, HANDLE open_file = nullptr);

// True when one of `fragments`, lower-cased, occurs in the lower-cased subject. An empty
// list accepts every subject; an empty fragment occurs everywhere.
bool signer_matches(const std::string& subject, const std::vector<std::string>& fragments);

}  // namespace vorlent::platform

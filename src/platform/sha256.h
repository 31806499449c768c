#pragma once
// SHA-256 through the system's CNG provider.

#include "platform/handles.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace vorlent::platform {

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the object is spent afterwards.
    std::string hex_digest();

private:
    UniqueAlgorithmProvider algorithm_;
    UniqueHashHandle hash_;
};

std::string sha256_hex(std::string_view bytes);

struct FileDigest {
    std::string hex;      // when failure is empty
    std::string failure;  // the system's read error text
};

// Digest of an open file read from its start in 65,536-byte chunks.
FileDigest sha256_of_open_file(HANDLE file);

}  // namespace vorlent::platform

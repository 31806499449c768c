/*
 * Hashes bytes through CNG: the constructor opens the provider and then a hash on it, update feeds
 * data in any number of pieces, and hex_digest ends the hash and formats it. sha256_hex runs that
 * sequence for bytes in memory, sha256_of_open_file for a file read block by block.
 */
#include "platform/sha256.h"

#include "platform/error_text.h"
#include "platform/text.h"

#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace vorlent::platform {

Sha256::Sha256() {
    if (BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("SHA-256 provider unavailable");
    if (BCryptCreateHash(algorithm_.get(), hash_.put(), nullptr, 0, nullptr, 0, 0) != 0)
        throw std::runtime_error("SHA-256 hash unavailable");
}

void Sha256::update(std::string_view bytes) {
    while (!bytes.empty()) {
        // CNG takes the length as a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        BCryptHashData(hash_.get(),
                       reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        bytes.remove_prefix(chunk);
    }
}

std::string Sha256::hex_digest() {
    unsigned char digest[32] = {};
    BCryptFinishHash(hash_.get(), digest, sizeof digest, 0);
    return lower_hex(digest, sizeof digest);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

FileDigest sha256_of_open_file(HANDLE file) {
    LARGE_INTEGER start{};
    // The handle may stand anywhere when it arrives, so it is rewound first.
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {{}, last_io_error_text()};
    Sha256 hash;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return {{}, last_io_error_text()};
        if (got == 0) break;
        hash.update(std::string_view(buffer.data(), got));
    }
    return {hash.hex_digest(), {}};
}

}  // namespace vorlent::platform

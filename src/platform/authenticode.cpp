/*
 * Asks WinVerifyTrust whether a file's signature verifies, then reads the signer and its chain
 * status out of the state that call leaves open. The result starts untrusted and a single branch,
 * reached when both answers carry no error, turns it to trusted; the other branches fill in a
 * failure text. The signer's names are copied before the chain is judged, so a refusal over the
 * chain still tells who signed. The state must be closed after the last use of anything that
 * points into it. Matching the signer against expected names is a separate step that the
 * verification does not call.
 */
#include "platform/authenticode.h"

#include "platform/error_text.h"
#include "platform/text.h"
#include "platform/report_text.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

namespace vorlent::platform {

namespace {

// The first call only measures, and its size counts the terminator: a subject of 10 characters
// gives 11, and 1 means no text at all. The terminator is cut off again after the second call.
std::string subject_of(PCCERT_CONTEXT cert) {
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD size = CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, nullptr, 0);
    if (size <= 1) return {};
    std::wstring text(size, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, text.data(), size);
    text.resize(size - 1);
    return narrow(text);
}

// One attribute of the subject (its common name, its organisation), empty when it has none.
std::string subject_attribute_of(PCCERT_CONTEXT cert, const char* oid) {
    DWORD size = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), nullptr, 0);
    if (size <= 1) return {};
    std::wstring text(size, L'\0');
    CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), text.data(), size);
    text.resize(size - 1);
    return narrow(text);
}

std::string hex32(unsigned long value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%lX", value);
    return buffer;
}

std::string trust_failure_text(LONG status) {
    // Both sides are cast to one unsigned type, because the status is signed while these codes
    // have their top bit set.
    switch (static_cast<unsigned long>(status)) {
        case static_cast<unsigned long>(TRUST_E_NOSIGNATURE): return "the file is not signed";
        case static_cast<unsigned long>(TRUST_E_BAD_DIGEST): return "the file was changed after it was signed";
        case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT): return "the signature chains to an untrusted root";
        case static_cast<unsigned long>(CERT_E_EXPIRED): return "the signing certificate has expired";
        default: return "the signature does not verify (" + windows_error_text(status) + ")";
    }
}

}  // namespace

SignatureCheck verify_authenticode(const std::filesystem::path& path, HANDLE open_file) {
    SignatureCheck check;
    const std::wstring wide = path.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = wide.c_str();
    file_info.hFile = open_file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    // Keeps the provider's state alive in hWVTStateData after the call, for the helper functions
    // below to read.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // With revocation checks off as well, the verification works from what the machine already
    // holds and fetches nothing.
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status != ERROR_SUCCESS) {
        check.failure = trust_failure_text(status);
    } else if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (!signer || !cert || !cert->pCert) {
            check.failure = "the signer certificate cannot be read";
        } else {
            check.signer_subject = subject_of(cert->pCert);
            check.signer_common_name = subject_attribute_of(cert->pCert, szOID_COMMON_NAME);
            check.signer_organization = subject_attribute_of(cert->pCert, szOID_ORGANIZATION_NAME);
            // A signer without a chain context counts as a partial chain, which is a nonzero
            // status, so a missing answer is refused and not read as "no error".
            const DWORD chain_error = signer->pChainContext ? signer->pChainContext->TrustStatus.dwErrorStatus
                                                            : static_cast<DWORD>(CERT_TRUST_IS_PARTIAL_CHAIN);
            if (chain_error != CERT_TRUST_NO_ERROR) {
                // The status is a set of bits and several may be set at once, hence the mask.
                // Without the root bit the whole value is shown, such as 0x10000 for a partial
                // chain.
                check.failure = chain_error & CERT_TRUST_IS_UNTRUSTED_ROOT
                                    ? "the signature chains to an untrusted root"
                                    : "the signer's certificate chain is not trusted (" + hex32(chain_error) + ")";
            } else {
                check.trusted = true;
            }
        }
    } else {
        check.failure = "the signature state cannot be read";
    }
    // Reached on every path, also after a failed verification. The signer and cert pointers belong
    // to this state and are dead once it is closed; `check` holds its own strings.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return check;
}

bool signer_matches(const std::string& subject, const std::vector<std::string>& fragments) {
    if (fragments.empty()) return true;
    const std::string lowered = unicode_lower(subject);
    for (const auto& fragment : fragments)
        if (lowered.find(unicode_lower(fragment)) != std::string::npos) return true;
    return false;
}

}  // namespace vorlent::platform

/*
 * Turns SDDL text into a binary descriptor and hands the memory the system allocates for it to an
 * owning wrapper.
 */
#include "platform/security_descriptor.h"

#include <sddl.h>

namespace vorlent::platform {

UniqueLocalMemory descriptor_from_sddl(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return {};
    return UniqueLocalMemory(descriptor);
}

}  // namespace vorlent::platform

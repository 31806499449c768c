#pragma once
// Security descriptors written as SDDL text, the form every access list of the program is kept
// in: the few rights each object gets read at a glance beside the code that makes it.

#include "platform/handles.h"

#include <string>

namespace vorlent::platform {

// The self-relative descriptor that `sddl` describes, in memory its owner frees; empty, with the
// reason in GetLastError(), when the text describes none. Each caller words its own failure.
UniqueLocalMemory descriptor_from_sddl(const std::wstring& sddl);

}  // namespace vorlent::platform

#pragma once

#include <string>
#include <string_view>

namespace vorlent::platform {

// A console tool's output bytes as text: UTF-8 when it decodes without replacement, else
// the ANSI code page, else the OEM code page, else UTF-8 with replacement characters.
std::string decode_console_output(std::string_view bytes);

// The same with the two code pages given, so that tests can present a Chinese system.
std::string decode_console_output(std::string_view bytes, unsigned ansi_code_page, unsigned oem_code_page);

}  // namespace vorlent::platform

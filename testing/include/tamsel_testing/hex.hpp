#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel_testing {

// Bytes from hexadecimal text such as "82 a1 61"; blanks and line breaks are ignored.
std::vector<std::uint8_t> hex(std::string_view text);

// Lower-case hexadecimal with one blank between bytes, for readable failure messages.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace tamsel_testing

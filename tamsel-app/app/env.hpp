#pragma once

// Environment variables as the program reads them: text, or nothing at all.

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::env {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The variable's value; none when it is unset or its value is not valid UTF-8. An empty value
// is a value.
std::optional<std::string> text(const char* name);

}  // namespace tamsel::env

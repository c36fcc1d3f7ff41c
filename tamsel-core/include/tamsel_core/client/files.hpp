#pragma once

// The files folder's helpers: safe local names for server-given file names, writes that a
// reader sees whole or not at all, and the engine's error for failed transfers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamsel_core/client/client.hpp"

namespace tamsel_core::client::files {

// At most this many bytes, the most a file name may have on common file systems.
inline constexpr std::size_t kNameLimit = 255;

// The last part of `name` after any "/" or "\", trimmed of white space; "file" is put before
// a result that is empty or starts with "."; NUL bytes become "_"; a longer result is cut to
// kNameLimit bytes on a character boundary, keeping its extension.
std::string safe_name(std::string_view name);

// Writes the bytes to a temporary file of its own beside `path` (created 0600, folders 0700)
// and renames it over `path`, so that readers see the old file or the new one. The error's text
// when the bytes did not reach `path`.
std::optional<std::string> write_atomically(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// Transfer with the failure's text.
ClientError transfer(std::string_view text);

}  // namespace tamsel_core::client::files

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
// kNameLimit bytes on a character boundary, keeping its extension. C0 and C1 controls and the
// bidi controls are taken out first, so the name shows as the letters it holds.
std::string safe_name(std::string_view name);

// The name with the C0 and C1 controls (but NUL) and the bidi controls taken out: for names
// shown where no markup or layout can be trusted to neutralise them (window titles, listings).
std::string without_hidden_controls(std::string_view name);

// Writes the bytes to a temporary file of its own beside `path` (created 0600, folders 0700)
// and renames it over `path`, so that readers see the old file or the new one. The error's text
// when the bytes did not reach `path`.
std::optional<std::string> write_atomically(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// Bounds of a download's bytes; past its bound a transfer fails as a transfer failure. A
// thumbnail is never larger than this.
inline constexpr std::uint64_t kThumbnailLimit = std::uint64_t{16} << 20;
// A whole file fetched into memory (pictures for the viewer, custom emoji).
inline constexpr std::uint64_t kHeldLimit = std::uint64_t{128} << 20;
// A file whose size is known (its `FileInfo`) may bring this much more, at least, than it says.
inline constexpr std::uint64_t kFileMargin = std::uint64_t{64} << 10;
// The bound of a file of `size` bytes: the size and a small margin.
std::uint64_t file_limit(std::uint64_t size);

// Transfer with the failure's text.
ClientError transfer(std::string_view text);

}  // namespace tamsel_core::client::files

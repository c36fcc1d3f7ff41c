#pragma once

// What the custom-emoji editor does with a picture file before it shows it: the read (bounded,
// never waiting on something that is not a plain file), the kind told by the leading bytes,
// the name proposed from the file name, and the name tidied into the form the server takes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/result.hpp"

namespace tamsel::ui::emoji_editor {

// The largest picture taken.
inline constexpr std::size_t kMaxPictureBytes = 1'048'576;
inline constexpr std::size_t kMaxNameChars = 32;

inline constexpr std::string_view kUnreadable = "Couldn't read that file.";
inline constexpr std::string_view kTooLarge = "That picture is over 1 MB. Try a smaller one.";
inline constexpr std::string_view kNotAPicture = "Use a PNG, GIF, JPEG or WebP picture.";

enum class Format : std::uint8_t { Png, Jpeg, Gif, Webp, Tiff, Bmp };

// The format whose signature the bytes start with.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);
// "image/png" and so on; "application/octet-stream" without a format.
std::string_view mime_of(std::optional<Format> format);

struct Picture {
    std::vector<std::uint8_t> bytes;
    Format format = Format::Png;
};

// Reads a picture of at most kMaxPictureBytes: the size is looked at before anything is read,
// anything but a plain file is refused unopened, and no more than one byte past the limit is
// ever read (for a file that grows meanwhile). Fails with the text the editor shows.
tamsel_proto::Result<Picture, std::string> read_picture(const std::filesystem::path& path);

// The name in the form the server takes: white space and colons around it dropped, capitals
// lowered, runs of white space and full stops as one "-", every other character but a-z, 0-9,
// "+", "-" and "_" dropped, no "-" at either end, at most 32 characters.
std::string tidy(std::string_view text);

// Whether the text holds nothing but white space.
bool blank(std::string_view text);

// The name proposed for a file: the tidied file name without its last extension.
std::string proposed_name(const std::filesystem::path& path);
// The file name the picture is uploaded under: the path's last component, invalid UTF-8
// replaced by U+FFFD; "emoji.png" when the path ends in no file name.
std::string upload_name(const std::filesystem::path& path);

}  // namespace tamsel::ui::emoji_editor

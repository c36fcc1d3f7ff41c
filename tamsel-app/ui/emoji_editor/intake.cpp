/*
 * Turns a file path into a checked picture and the names that go with it, keeping no state between
 * calls. read_picture loads the bytes under a size limit and lets sniff decide the format from
 * them, so the file's extension plays no part. proposed_name hands the file's stem to tidy, while
 * upload_name changes nothing but ill-formed UTF-8. Text is walked by code point with ICU's
 * macros.
 */
#include "ui/emoji_editor/intake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamsel::ui::emoji_editor {
namespace {

using tamsel_proto::Err;

// The length is checked first, so short or empty input gives false and memcmp stays inside the
// span.
bool starts(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view sig) {
    if (bytes.size() < at + sig.size()) return false;
    return std::memcmp(bytes.data() + at, sig.data(), sig.size()) == 0;
}

// Ill-formed bytes arrive here as a negative value and count as not white, so trimming stops at
// them.
bool white(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

// The text with white space cut from both ends.
std::string_view trimmed(std::string_view s) {
    std::int32_t begin = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (begin < length) {
        std::int32_t at = begin;
        UChar32 c = 0;
        U8_NEXT(s.data(), at, length, c);
        if (!white(c)) break;
        begin = at;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t at = end;
        UChar32 c = 0;
        // Steps back a whole character at a time, with begin as the floor, so the two cuts cannot
        // cross.
        U8_PREV(s.data(), begin, at, c);
        if (!white(c)) break;
        end = at;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Closes the descriptor on each way out of read_picture, early errors included.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<Format> sniff(std::span<const std::uint8_t> b) {
    if (starts(b, 0, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts(b, 0, "\xff\xd8\xff")) return Format::Jpeg;
    if (starts(b, 0, "GIF89a") || starts(b, 0, "GIF87a")) return Format::Gif;
    // RIFF is a container for other kinds of file too, so the tag at byte 8 has to match as well.
    if (starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return Format::Webp;
    // The explicit length of 4 keeps the zero byte, at which a plain literal would end.
    if (starts(b, 0, std::string_view("MM\0\x2a", 4)) ||
        starts(b, 0, std::string_view("II\x2a\0", 4)))
        return Format::Tiff;
    if (starts(b, 0, "BM")) return Format::Bmp;
    return std::nullopt;
}

std::string_view mime_of(std::optional<Format> format) {
    if (!format) return "application/octet-stream";
    switch (*format) {
        case Format::Png:
            return "image/png";
        case Format::Jpeg:
            return "image/jpeg";
        case Format::Gif:
            return "image/gif";
        case Format::Webp:
            return "image/webp";
        case Format::Tiff:
            return "image/tiff";
        case Format::Bmp:
            return "image/bmp";
    }
    return "application/octet-stream";
}

tamsel_proto::Result<Picture, std::string> read_picture(const std::filesystem::path& path) {
    const auto unreadable = [] { return Err{std::string(kUnreadable)}; };
    const auto too_large = [] { return Err{std::string(kTooLarge)}; };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return unreadable();
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) return too_large();
    // Not blocking: the path may have become a FIFO since it was looked at.
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return unreadable();
    // Asked again of the open descriptor, because the path may by now name another file than the
    // one stat saw.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return unreadable();
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes) return too_large();

    Picture picture;
    // The spare byte lets an unchanged file reach its end without a resize: 10 bytes get a buffer
    // of 11, and the read after the tenth byte returns 0.
    picture.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == picture.bytes.size()) {
            // A full buffer of this size already proves the file too large, so reading stops here.
            if (picture.bytes.size() > kMaxPictureBytes) break;
            picture.bytes.resize(std::min(picture.bytes.size() * 2, kMaxPictureBytes + 1));
        }
        const ssize_t n = ::read(file.fd, picture.bytes.data() + got, picture.bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxPictureBytes) return too_large();
    picture.bytes.resize(got);
    const auto format = sniff(picture.bytes);
    if (!format) return Err{std::string(kNotAPicture)};
    picture.format = *format;
    return picture;
}

// " :Party Parrot.v2: " loses its outer spaces, then its colons, and comes out as
// "party-parrot-v2".
std::string tidy(std::string_view text) {
    std::string_view s = trimmed(text);
    while (!s.empty() && s.front() == ':') s.remove_prefix(1);
    while (!s.empty() && s.back() == ':') s.remove_suffix(1);
    std::string out;
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(s.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(s.data(), at, length, c);
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (white(c) || c == '.') {
            // Adds no dash at the start or after another, so "a . b" gives "a-b". Dashes in the
            // text itself take the branch above and are all kept.
            if (!out.empty() && out.back() != '-') out.push_back('-');
        }
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    out.erase(0, first);
    out.erase(out.find_last_not_of('-') + 1);
    // Only ASCII was let through, so cutting by bytes cannot split a character.
    if (out.size() > kMaxNameChars) out.resize(kMaxNameChars);
    return out;
}

bool blank(std::string_view text) {
    return trimmed(text).empty();
}

std::string proposed_name(const std::filesystem::path& path) {
    if (!path.has_filename()) return {};
    // stem drops one extension only: "cat.tar.gz" gives "cat.tar" and then "cat-tar".
    return tidy(path.filename().stem().native());
}

std::string upload_name(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return "emoji.png";
    std::string out;
    out.reserve(name.size());
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (at < length) {
        const std::int32_t from = at;
        UChar32 c = 0;
        U8_NEXT(name.data(), at, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(name, static_cast<std::size_t>(from), static_cast<std::size_t>(at - from));
    }
    return out;
}

}  // namespace tamsel::ui::emoji_editor

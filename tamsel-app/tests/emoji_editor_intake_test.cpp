// What the custom-emoji editor does with a file before showing it: the bounded read, the kind
// told by the leading bytes, the proposed name and the tidied name.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "ui/emoji_editor/intake.hpp"

namespace emoji_editor_intake_test {
namespace {

namespace ed = tamsel::ui::emoji_editor;
namespace fs = std::filesystem;

// The eight bytes that start every PNG file.
const std::string kPng = "\x89PNG\r\n\x1a\n";

TEST(EmojiEditorTidy, Names) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A run of blanks and dots becomes one dash, while typed dashes inside a name stay. Colons,
    // accented letters, emoji and invalid bytes are dropped, and dashes at the ends are trimmed.
    // The cut to 32 characters comes after that trimming, so 31 letters and a dash keep the dash.
    // The last input is written as two literals because the "b" would otherwise be read as part of
    // the hex escape.
    const std::vector<Case> cases = {
        {"  Party Parrot  ", "party-parrot"},
        {":Thumbs.Up:", "thumbs-up"},
        {"a  .  b", "a-b"},
        {"a--b", "a--b"},
        {"Caf\u00e9 au lait", "caf-au-lait"},
        {"...", ""},
        {std::string(31, 'a') + " bbbbbbb", std::string(31, 'a') + "-"},
        {"::wave::", "wave"},
        {":Wave Hand:", "wave-hand"},
        {"\U0001F389\U0001F389 party \U0001F389", "party"},
        {"\u3000no\u00a0break\u2003space\u205f", "no-break-space"},
        {"\u00a0\u2028", ""},
        {"x+y_z", "x+y_z"},
        {"-lead-", "lead"},
        {std::string("bad\xff\xfe"
                     "bytes"),
         "badbytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(ed::tidy(c.in), c.out) << c.in;
}

TEST(EmojiEditorTidy, ProposedAndUploadNames) {
    struct Case {
        const char* path;
        const char* proposed;
        const char* upload;
    };
    // The proposed name loses only its last extension before tidying: "archive.tar.gz" gives
    // "archive.tar", then "archive-tar". A leading dot starts no extension, so ".png" gives "png".
    // The upload name keeps the file name but turns an invalid byte into U+FFFD, and falls back to
    // "emoji.png" when the path has no file name.
    const std::vector<Case> cases = {
        {"/p/Party Parrot.PNG", "party-parrot", "Party Parrot.PNG"},
        {"/p/archive.tar.gz", "archive-tar", "archive.tar.gz"},
        {"/p/.png", "png", ".png"},
        {"/p/noext", "noext", "noext"},
        {"/p/dir/", "", "emoji.png"},
        {"/p/bad\xff.png", "bad", "bad\xEF\xBF\xBD.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ed::proposed_name(c.path), c.proposed) << c.path;
        EXPECT_EQ(ed::upload_name(c.path), c.upload) << c.path;
    }
}

TEST(EmojiEditorIntake, Signatures) {
    struct Case {
        std::string bytes;
        std::optional<ed::Format> format;
        const char* mime;
    };
    // Strings with zero bytes are given their length, since a plain literal would end at the first
    // zero. RIFF is a container shared by several kinds, so the four letters after the size
    // decide: WEBP is accepted, WAVE is not. A signature cut short does not count.
    const std::vector<Case> cases = {
        {kPng + "rest", ed::Format::Png, "image/png"},
        {"\xff\xd8\xff\xe0", ed::Format::Jpeg, "image/jpeg"},
        {"GIF89a..", ed::Format::Gif, "image/gif"},
        {"GIF87a..", ed::Format::Gif, "image/gif"},
        {"RIFF\x01\x02\x03\x04WEBPVP8 ", ed::Format::Webp, "image/webp"},
        {std::string("MM\0\x2a", 4), ed::Format::Tiff, "image/tiff"},
        {std::string("II\x2a\0", 4), ed::Format::Tiff, "image/tiff"},
        {"BM....", ed::Format::Bmp, "image/bmp"},
        {std::string("\0\0\1\0", 4), std::nullopt, "application/octet-stream"},  // ICO
        {"RIFF\x01\x02\x03\x04WAVE", std::nullopt, "application/octet-stream"},
        {"\x89PN", std::nullopt, "application/octet-stream"},
        {"hello", std::nullopt, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        const auto format = ed::sniff(bytes);
        EXPECT_EQ(format, c.format) << c.bytes;
        EXPECT_EQ(ed::mime_of(format), c.mime) << c.bytes;
    }
}

class EmojiEditorRead : public testing::Test {
  protected:
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    fs::path write(const std::string& name, std::string bytes) {
        const fs::path path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // An empty string stands for success, so one table can hold both accepted and refused files.
    static std::string error_of(const fs::path& path) {
        const auto r = ed::read_picture(path);
        return r ? std::string() : r.error();
    }
    TempDir dir_;
};

TEST_F(EmojiEditorRead, SizesKindsAndThingsThatAreNoFiles) {
    // Exactly the largest size allowed, signature included; the table below adds one byte to cross
    // the limit.
    const std::string limit = kPng + std::string(ed::kMaxPictureBytes - kPng.size(), 'x');
    const auto at_limit = write("photo.jpg", limit);
    const auto read = ed::read_picture(at_limit);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->bytes.size(), ed::kMaxPictureBytes);
    EXPECT_EQ(read->format, ed::Format::Png);  // the name says JPEG; the bytes decide

    const fs::path fifo = dir_.path() / "pipe.png";
    // Opening a pipe for reading normally blocks until someone writes, so a reader that did not
    // guard against it would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path locked = write("locked.png", kPng);
    ::chmod(locked.c_str(), 0);
    // Root can read a file whatever its permission bits say, so the locked file is then expected
    // to succeed.
    const bool root = ::geteuid() == 0;

    struct Case {
        fs::path path;
        std::string_view error;
    };
    // The picture is not decoded at this stage: a PNG signature followed by garbage passes, while
    // an empty file or plain text is refused whatever its extension. Directories and pipes give
    // the same error as a missing file.
    const std::vector<Case> cases = {
        {write("big.png", limit + "x"), ed::kTooLarge},
        {write("x.png", "just some text"), ed::kNotAPicture},
        {write("empty.png", ""), ed::kNotAPicture},
        {write("garbage.png", kPng + "not really a picture"), ""},
        {dir_.path() / "missing.png", ed::kUnreadable},
        {dir_.path(), ed::kUnreadable},
        {fifo, ed::kUnreadable},  // refused without waiting for a writer
        {locked, root ? "" : ed::kUnreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.error) << c.path;
}

}  // namespace
}  // namespace emoji_editor_intake_test

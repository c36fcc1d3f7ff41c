/*
 * Checks reading and writing of the records for files, link previews and bookmarks. Tables of
 * inputs in wire notation go through check with kBoth where direct and buffered reads agree, and
 * with kDirect or kBuffered where they differ, which here concerns over-long arrays and bins.
 * Written output is compared with one exact form, a map with named keys. Reading accepts more than
 * that: index keys, arrays, absent optional fields and unknown keys.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"
#include "tamsel_proto/model/bookmark.hpp"

namespace file_test {

namespace {

using namespace content_wire;
using namespace content_samples;
using model::Bookmark;
using model::FileInfo;
using model::LinkPreview;

// Just the four required fields, to be kept in step with minimal_file. It has to start with a
// two-character header, because file_with cuts that off by position.
const std::string kMinimalFile = "84 'id' @6 'name' 'a.png' 'mime' 'image/png' 'size' 07";

FileInfo minimal_file() {
    FileInfo f;
    f.id = id<ids::FileId>(6);
    f.name = "a.png";
    f.mime = "image/png";
    f.size = 7;
    return f;
}

// The minimal file with more entries after its four: `84` becomes the given header.
std::string file_with(std::string_view header, std::string_view more) {
    // The header must count the four entries plus the added ones: 85 for one more, 86 for two, 87
    // for three.
    return std::string(header) + kMinimalFile.substr(2) + " " + std::string(more);
}

TEST(FileInfo, Fields) {
    FileInfo sized = minimal_file();
    sized.width = 640;
    sized.height = 480;
    FileInfo ordered = minimal_file();
    ordered.thumbs = {1600, 400, 800};
    FileInfo huge = minimal_file();
    huge.size = 18446744073709551615ULL;
    // Width, height and blurhash may be absent or nil with the same result; thumbs may be absent
    // but not nil. An array may stop after size, the last required field, so four elements read
    // and three do not. If several fields are missing, the first in field order is named: a map
    // with name and size lacks id and mime, and reports id. Thumbs keep the order sent: 1600, 400,
    // 800.
    check<FileInfo>(
        kBoth,
        {
            {kFile, full_file()},
            {"88 00 @6 01 'a.png' 02 'image/png' 03 cd 10 00 04 cd 02 80 05 cd 01 e0 06 "
             "'LEHV6nWB2yk8' 07 92 cd 01 90 40",
             full_file()},
            {"98 @6 'a.png' 'image/png' cd 10 00 cd 02 80 cd 01 e0 'LEHV6nWB2yk8' 92 cd 01 90 40",
             full_file()},
            {kMinimalFile, minimal_file()},
            {file_with("87", "'width' c0 'height' c0 'blurhash' c0"), minimal_file()},
            {file_with("86", "08 01 'color' 81 'r' 91 90"), minimal_file()},
            {"94 @6 'a.png' 'image/png' 07", minimal_file()},
            {"96 @6 'a.png' 'image/png' 07 cd 02 80 cd 01 e0", sized},
            {"93 @6 'a.png' 'image/png'",
             "invalid length 3, expected struct FileInfo with 8 elements"},
            {"83 'id' @6 'name' 'a.png' 'mime' 'image/png'", "missing field `size`"},
            {"82 'id' @6 'mime' 'image/png'", "missing field `name`"},
            {"82 'name' 'a.png' 'size' 07", "missing field `id`"},
            {file_with("85", "'thumbs' c0"), "invalid type: unit value, expected a sequence"},
            {file_with("86", "'thumbs' 90 'thumbs' 90"), "duplicate field `thumbs`"},
            {file_with("86", "'width' c0 'width' 01"), "duplicate field `width`"},
            {file_with("85", "'width' cf 00 00 00 01 00 00 00 00"),
             "invalid value: integer `4294967296`, expected u32"},
            {file_with("85", "'height' ff"), "invalid value: integer `-1`, expected u32"},
            {"84 'id' @6 'name' 'a.png' 'mime' 'image/png' 'size' cf ff ff ff ff ff ff ff ff",
             huge},
            {file_with("85", "'thumbs' 93 cd 06 40 cd 01 90 cd 03 20"), ordered},
            {"c0", "invalid type: unit value, expected struct FileInfo"},
        });
    FileInfo tiny = minimal_file();
    tiny.thumbs = {64, 128};
    const std::string nine = "99 @6 'a.png' 'image/png' 07 c0 c0 c0 90 c0";
    // Read directly, a bin serves as a list of small numbers: c4 02 40 80 gives thumbs 64 and 128.
    // In place of the record its bytes are taken as the fields, so c4 01 07 puts 7 where the id
    // belongs.
    check<FileInfo>(kDirect,
                    {
                        {nine, "array had incorrect length, expected 8"},
                        {file_with("85", "'thumbs' c4 02 40 80"), tiny},
                        {"c4 00", "invalid length 0, expected struct FileInfo with 8 elements"},
                        {"c4 01 07", "invalid type: integer `7`, expected a formatted UUID string"},
                    });
    // Once buffered, a bin stays a byte array and does not pass for a sequence, neither for thumbs
    // nor for the record.
    check<FileInfo>(kBuffered, {
                                   {nine, "invalid length 9, expected 8 elements in sequence"},
                                   {file_with("85", "'thumbs' c4 02 40 80"),
                                    "invalid type: byte array, expected a sequence"},
                                   {"c4 00", "invalid type: byte array, expected struct FileInfo"},
                               });
}

TEST(FileInfo, WrittenWithEveryField) {
    EXPECT_EQ(written(full_file()), bytes_of(kFile));
    // Fields without a value are still written, as nil or an empty array, so even the minimal file
    // has eight entries (88).
    EXPECT_EQ(
        written(minimal_file()),
        bytes_of("88 'id' @6 'name' 'a.png' 'mime' 'image/png' 'size' 07 'width' c0 'height' c0 "
                 "'blurhash' c0 'thumbs' 90"));
    // One bit for each optional field, so 0 to 15 covers every combination; mask 5 sets width and
    // blurhash. The values are edge cases: the largest u32, a height of 0 and an empty blurhash,
    // which must stay distinct from absent ones, and thumbs with a repeat and a zero.
    for (unsigned mask = 0; mask < 16; ++mask) {
        FileInfo f = minimal_file();
        if (mask & 1) f.width = 4294967295U;
        if (mask & 2) f.height = 0;
        if (mask & 4) f.blurhash = "";
        if (mask & 8) f.thumbs = {400, 400, 0};
        SCOPED_TRACE(mask);
        expect_round_trip(f);
    }
}

TEST(LinkPreview, Fields) {
    LinkPreview bare;
    bare.url = "https://x.io/a";
    bare.title = "A";
    const std::string kBare = "82 'url' 'https://x.io/a' 'title' 'A'";
    auto bare_with = [&](std::string_view more) {
        // Swaps the leading 82 for 83, so the added text must hold exactly one entry.
        return "83" + kBare.substr(2) + " " + std::string(more);
    };
    // A description may be missing but not nil, since it is a plain string; image does take nil,
    // which means no image. Errors inside image come out unchanged, so an empty map there reports
    // the file's missing id.
    check<LinkPreview>(
        kBoth,
        {
            {kPreview, full_preview()},
            {"95 'https://x.io/a' 'A' 'About a' 'x.io' " + kFile, full_preview()},
            {kBare, bare},
            {"92 'https://x.io/a' 'A'", bare},
            {"91 'https://x.io/a'",
             "invalid length 1, expected struct LinkPreview with 5 elements"},
            {"81 'site' 'x.io'", "missing field `url`"},
            {"81 'url' 'https://x.io/a'", "missing field `title`"},
            {bare_with("'description' c0"), "invalid type: unit value, expected a string"},
            {bare_with("'image' c0"), bare},
            {bare_with("'image' 80"), "missing field `id`"},
            {bare_with("'image' 83 'id' @6 'name' 'a.png' 'size' 07"), "missing field `mime`"},
            {bare_with("'url' 'https://x.io/b'"), "duplicate field `url`"},
        });
    check<LinkPreview>(kDirect, {{"96 'https://x.io/a' 'A' a0 a0 c0 c0",
                                  "array had incorrect length, expected 5"}});
    EXPECT_EQ(written(full_preview()), bytes_of(kPreview));
    // Defaults are spelled out when written: two empty strings and a nil image, five entries in
    // all.
    EXPECT_EQ(
        written(bare),
        bytes_of("85 'url' 'https://x.io/a' 'title' 'A' 'description' a0 'site' a0 'image' c0"));
    expect_round_trip(bare);
    expect_round_trip(full_preview());
}

TEST(Bookmark, Fields) {
    const Bookmark docs{id<ids::BookmarkId>(8), "Docs", "https://x.io/d", id<ids::UserId>(3)};
    const std::string kDocs = "84 'id' @8 'title' 'Docs' 'url' 'https://x.io/d' 'added_by' @3";
    const std::string five = "95 @8 'Docs' 'https://x.io/d' @3 c0";
    // All four fields are required, so an array of three is too short. An empty title is still a
    // value and passes, while a nil url does not. A repeated url is refused even though both
    // copies are the same. In the 86 row, index 04 is just past the last field and icon is no
    // field, so both are skipped with their values.
    check<Bookmark>(
        kBoth, {
                   {kDocs, docs},
                   {"84 'added_by' @3 'url' 'https://x.io/d' 'title' 'Docs' 'id' @8", docs},
                   {"84 00 @8 01 'Docs' 02 'https://x.io/d' 03 @3", docs},
                   {"94 @8 'Docs' 'https://x.io/d' @3", docs},
                   {"86 'id' @8 'title' 'Docs' 04 01 'icon' 81 'a' 90 'url' 'https://x.io/d' "
                    "'added_by' @3",
                    docs},
                   {"84 'id' @8 'title' a0 'url' 'https://x.io/d' 'added_by' @3",
                    Bookmark{docs.id, "", docs.url, docs.added_by}},
                   {"83 'id' @8 'title' 'Docs' 'url' 'https://x.io/d'", "missing field `added_by`"},
                   {"82 'id' @8 'added_by' @3", "missing field `title`"},
                   {"93 @8 'Docs' 'https://x.io/d'",
                    "invalid length 3, expected struct Bookmark with 4 elements"},
                   {"85 'id' @8 'title' 'Docs' 'url' 'https://x.io/d' 'url' 'https://x.io/d' "
                    "'added_by' @3",
                    "duplicate field `url`"},
                   {"84 'id' @8 'title' 'Docs' 'url' c0 'added_by' @3",
                    "invalid type: unit value, expected a string"},
               });
    check<Bookmark>(kDirect,
                    {
                        {five, "array had incorrect length, expected 4"},
                        {"c4 00", "invalid length 0, expected struct Bookmark with 4 elements"},
                    });
    check<Bookmark>(kBuffered, {
                                   {five, "invalid length 5, expected 4 elements in sequence"},
                                   {"c4 00", "invalid type: byte array, expected struct Bookmark"},
                               });
    // The rows above read the keys in other orders too; writing gives this one: id, title, url,
    // added_by.
    EXPECT_EQ(written(docs), bytes_of(kDocs));
}

TEST(Bookmark, Lists) {
    const Bookmark docs{id<ids::BookmarkId>(8), "Docs", "https://x.io/d", id<ids::UserId>(3)};
    const Bookmark wiki{id<ids::BookmarkId>(9), "", "https://x.io/w", id<ids::UserId>(7)};
    using List = std::vector<Bookmark>;
    // Order and repeats are kept, so docs appears twice. One bad element fails the whole list: the
    // middle bookmark lacks url, and the error does not tell its position.
    check<List>(kBoth, {
                           {"90", List{}},
                           {"93 94 @8 'Docs' 'https://x.io/d' @3 94 @9 a0 'https://x.io/w' @7 94 "
                            "@8 'Docs' 'https://x.io/d' @3",
                            List{docs, wiki, docs}},
                           {"93 94 @8 'Docs' 'https://x.io/d' @3 83 'id' @9 'title' a0 'added_by' "
                            "@7 94 @8 'Docs' 'https://x.io/d' @3",
                            "missing field `url`"},
                           {"c0", "invalid type: unit value, expected a sequence"},
                       });
    // An empty bin passes for an empty list, but a byte inside one is an integer where a bookmark
    // is due.
    check<List>(kDirect, {
                             {"c4 00", List{}},
                             {"c4 01 05", "invalid type: integer `5`, expected struct Bookmark"},
                         });
    check<List>(kBuffered, {{"c4 00", "invalid type: byte array, expected a sequence"}});
    EXPECT_EQ(written(List{docs, wiki}),
              bytes_of("92 84 'id' @8 'title' 'Docs' 'url' 'https://x.io/d' 'added_by' @3 "
                       "84 'id' @9 'title' a0 'url' 'https://x.io/w' 'added_by' @7"));
    expect_round_trip(List{docs, wiki, docs});
}

}  // namespace

}  // namespace file_test

/*
 * Runs the codec over hex input and compares a text form of the result, so one table column holds
 * both decoded values and exact error messages. Each decoding case goes one of two ways: straight
 * from the bytes, or first into a generic in-memory value and then into the type. The two ways
 * accept different inputs and word errors differently, and much of the tables records where they
 * part. Writer tests come first, then records, lists, the tagged forms, and finally the nesting
 * limit and stack use.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "codec_fixtures.hpp"
#include "tamsel_testing/hex.hpp"

namespace codec_test {

namespace {

using namespace fixtures;
using tamsel_testing::hex;
using tamsel_testing::to_hex;

// A sample id: 0x01 0x02 … 0x10.
constexpr const char* kId = "c4 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10";

// Replaces each ID with the sample id's bytes. Hex digits here are lower case, so the inserted
// text never contains ID and the loop ends.
std::string with_id(std::string_view text) {
    std::string out(text);
    for (auto at = out.find("ID"); at != std::string::npos; at = out.find("ID"))
        out.replace(at, 2, kId);
    return out;
}

struct Case {
    std::string input;     // hex; "ID" stands for a 16-byte id
    std::string expected;  // the value's text form, or the error text
};

// Decodes straight from the bytes. The error text takes the place of the value's text, so a case
// passes only if it fails for the expected reason.
template <class T>
std::string outcome(std::string_view input) {
    auto bytes = hex(with_id(input));
    auto r = tamsel_proto::mp::decode<T>(bytes);
    return r ? show(*r) : r.error().text;
}

// Reads the input into a generic value first and decodes that, which is the way content takes when
// it arrives before its tag.
template <class T>
std::string buffered_outcome(std::string_view input) {
    auto bytes = hex(with_id(input));
    tamsel_proto::mp::Reader reader(bytes);
    auto value = reader.buffer();
    auto r = tamsel_proto::mp::decode<T>(value);
    return r ? show(*r) : r.error().text;
}

template <class T>
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

template <class T>
void run_buffered(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(buffered_outcome<T>(c.input), c.expected) << c.input;
}

// Rows sit on both sides of each change of width: -32 still fits one byte (e0), -33 needs d0 and
// df, and -129 needs two bytes. Non-negative values use the unsigned forms even through sint, so
// 200 is cc c8 and not a two-byte signed number.
TEST(Writer, IntegersTakeTheirShortestForm) {
    struct W {
        std::int64_t value;
        const char* bytes;
    };
    for (const auto& [v, b] : std::vector<W>{{127, "7f"},
                                             {128, "cc 80"},
                                             {255, "cc ff"},
                                             {256, "cd 01 00"},
                                             {65535, "cd ff ff"},
                                             {65536, "ce 00 01 00 00"},
                                             {4294967295, "ce ff ff ff ff"},
                                             {4294967296, "cf 00 00 00 01 00 00 00 00"},
                                             {-1, "ff"},
                                             {-32, "e0"},
                                             {-33, "d0 df"},
                                             {-128, "d0 80"},
                                             {-129, "d1 ff 7f"},
                                             {-32768, "d1 80 00"},
                                             {-32769, "d2 ff ff 7f ff"},
                                             {-2147483648LL, "d2 80 00 00 00"},
                                             {-2147483649LL, "d3 ff ff ff ff 7f ff ff ff"},
                                             {200, "cc c8"}}) {
        tamsel_proto::mp::Writer w;
        w.sint(v);
        EXPECT_EQ(to_hex(w.bytes()), b) << v;
    }
    tamsel_proto::mp::Writer w;
    // The largest 64-bit value does not fit the signed argument of sint, so it goes through uint.
    w.uint(18446744073709551615ULL);
    EXPECT_EQ(to_hex(w.bytes()), "cf ff ff ff ff ff ff ff ff");
}

TEST(Writer, LengthHeadersAndRecords) {
    tamsel_proto::mp::Writer w;
    w.str(std::string(31, 'x'));
    // A short string's header is a0 plus its length, so 31 gives bf. At 32 the length no longer
    // fits there and moves into a byte of its own after d9.
    EXPECT_EQ(w.bytes()[0], 0xbf);
    tamsel_proto::mp::Writer w2;
    w2.str(std::string(32, 'x'));
    EXPECT_EQ(to_hex(std::span(w2.bytes()).first(2)), "d9 20");
    // Lists switch headers at 16 elements, from 9f for 15 to dc and a two-byte count, and at 65536
    // to dd and a four-byte count. Three printed bytes are 8 characters and five are 14, hence the
    // cuts.
    EXPECT_EQ(to_hex(mp::encode(std::vector<std::uint32_t>(15, 1))).substr(0, 2), "9f");
    EXPECT_EQ(to_hex(mp::encode(std::vector<std::uint32_t>(16, 1))).substr(0, 8), "dc 00 10");
    EXPECT_EQ(to_hex(mp::encode(Ab{-1, std::nullopt})), "82 a1 61 ff a1 62 c0");
    // Bytes gets a binary header, c4 or for 256 bytes c5 01 00, where a vector of numbers gets an
    // array header.
    EXPECT_EQ(to_hex(mp::encode(mp::Bytes{})), "c4 00");
    EXPECT_EQ(to_hex(mp::encode(mp::Bytes{std::vector<std::uint8_t>(256, 7)})).substr(0, 8),
              "c5 01 00");
    EXPECT_EQ(to_hex(mp::encode(std::vector<std::uint32_t>(65536, 1))).substr(0, 14),
              "dd 00 01 00 00");
}

TEST(Writer, IdsOptionalIdsAndTaggedValues) {
    UserId id(tamsel_proto::ids::UuidBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(to_hex(mp::encode(id)), to_hex(hex(kId)));
    EXPECT_EQ(to_hex(mp::encode(std::optional<UserId>{})), "c0");
    EXPECT_EQ(to_hex(mp::encode(std::vector<UserId>{})), "90");
    EXPECT_EQ(to_hex(mp::encode(std::vector<UserId>(16, id))).substr(0, 8), "dc 00 10");
    // A variant without content writes only its tag, so the map has one entry. Res below writes
    // all three of its fields, with null for the absent extra.
    EXPECT_EQ(to_hex(mp::encode(Frame{Resync{}})), to_hex(hex("81 a1 74 a6 72 65 73 79 6e 63")));
    EXPECT_EQ(to_hex(mp::encode(Frame{Res{5, "x", std::nullopt}})),
              to_hex(hex("82 a1 74 a3 72 65 73 a1 64 83 a2 69 64 05 a5 76 61 6c 75 65 a1 78 a5 65 "
                         "78 74 72 61 c0")));
    EXPECT_EQ(to_hex(mp::encode(Role::Guest)), "a5 67 75 65 73 74");
}

// Values are chosen to leave the easy forms: a name with a two-byte character, a count above
// 65535, a list, a present root, and a role other than the default.
TEST(Writer, WrittenRecordsReadBack) {
    Sample s;
    s.id = UserId(tamsel_proto::ids::UuidBytes{0xaa});
    s.name = "Zoë";
    s.count = 70000;
    s.flag = true;
    s.members = {s.id, UserId()};
    s.root = MessageId(tamsel_proto::ids::UuidBytes{0xbb});
    s.role = Role::Admin;
    auto bytes = mp::encode(s);
    auto back = mp::decode<Sample>(bytes);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(show(*back), show(s));
    Notice n = HuddleEnded{10, 20, {s.id}};
    auto nb = mp::encode(n);
    // 84 is four entries, the tag and three fields, and the key "kind" is written first.
    EXPECT_EQ(to_hex(std::span(nb).first(6)), "84 a4 6b 69 6e 64");
    auto nback = mp::decode<Notice>(nb);
    ASSERT_TRUE(nback) << nback.error().text;
    EXPECT_EQ(show(*nback), show(n));
}

// Records: {"a": i64, "b": optional string}.
TEST(Record, MapArrayAndBinForms) {
    // A field key may be a string, binary text or an unsigned index of any width, but not a signed
    // integer: cf with 1 names b, d0 01 is refused. A name and an index for the same field count
    // as a duplicate. Unknown keys are skipped with their whole value. Binary data where a record
    // is expected reads as an array of small integers, so c4 02 05 06 gives a = 5 and then fails
    // on 6 for b. Input that ends before a marker and input that ends inside a value give
    // different messages.
    run<Ab>({
        {"82 a1 61 ff a1 62 c0", "Ab{a=-1 b=none}"},
        {"82 a1 62 a1 78 a1 61 05", "Ab{a=5 b=x}"},                    // reverse order
        {"92 05 a1 78", "Ab{a=5 b=x}"},                                // array form
        {"82 00 05 01 a1 78", "Ab{a=5 b=x}"},                          // index keys
        {"82 cf 00 00 00 00 00 00 00 01 a1 78 00 05", "Ab{a=5 b=x}"},  // uint 64 index
        {"82 c4 01 61 05 c4 01 62 a1 78", "Ab{a=5 b=x}"},              // bin keys
        {"83 63 81 a1 7a 91 90 a1 61 05 a1 62 c0", "Ab{a=5 b=none}"},  // index 99 skipped
        {"81 a1 61 05", "Ab{a=5 b=none}"},                             // optional key missing
        {"82 d0 01 05 a1 61 05", "invalid type: integer `1`, expected field identifier"},
        {"82 ff 05 a1 61 05", "invalid type: integer `-1`, expected field identifier"},
        {"81 c0 05", "invalid type: unit value, expected field identifier"},
        {"82 a1 61 05 00 06", "duplicate field `a`"},
        {"81 a1 62 c0", "missing field `a`"},
        {"80", "missing field `a`"},
        {"91 05", "invalid length 1, expected struct Ab with 2 elements"},
        {"90", "invalid length 0, expected struct Ab with 2 elements"},
        {"93 05 c0 c0", "array had incorrect length, expected 2"},
        {"c4 00", "invalid length 0, expected struct Ab with 2 elements"},
        {"c4 01 05", "invalid length 1, expected struct Ab with 2 elements"},
        {"c4 02 05 06", "invalid type: integer `6`, expected option"},
        {"07", "invalid type: integer `7`, expected struct Ab"},
        {"a1 78", "invalid type: string \"x\", expected struct Ab"},
        {"a1 ff",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"c0", "invalid type: unit value, expected struct Ab"},
        {"c1", "wrong msgpack marker Reserved"},
        {"d4 01 02", "invalid type: newtype struct, expected struct Ab"},
        {"82 a1 62 05 a1 61 05", "invalid type: integer `5`, expected a string"},
        {"82 a1 61 a1 78 a1 62 c0", "wrong msgpack marker FixStr(1)"},
        {"82 a1 61 cb 40 14 00 00 00 00 00 00 a1 62 c0",
         "invalid type: floating point `5.0`, expected i64"},
        {"81 a1 61 cf 80 00 00 00 00 00 00 00",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"81 a1 61 d3 80 00 00 00 00 00 00 00", "Ab{a=-9223372036854775808 b=none}"},
        {"", "IO error while reading marker: failed to fill whole buffer"},
        {"82 a1 61", "IO error while reading marker: failed to fill whole buffer"},
        {"82 a1 61 cd 01", "IO error while reading data: failed to fill whole buffer"},
        {"82 a1 62 d9 0a 61 62 63", "IO error while reading data: unexpected end of file"},
        {"82 a1 61 05 a1 62 c0 ff ff", "Ab{a=5 b=none}"},  // trailing bytes ignored
    });
}

// Covers fields that are missing, null or of a neighbouring type, and the forms an id and a role
// may take when read straight from the bytes.
TEST(Record, DefaultsPresenceAndIds) {
    // An id is exactly 16 bytes: 15 or 17 are refused, and so is the 36-character text form. A
    // string header is accepted only when its 16 bytes are not valid UTF-8; sixteen letters "a"
    // count as text and fail. A role may be a name, an unsigned index below 3, or a one-entry map
    // with a null value. Signed markers differ by place: d0 07 is a fine count, but d0 01 is not a
    // role. The key cd 00 06 is index 6, the seventh field, role.
    run<Sample>({
        {"81 a2 69 64 ID",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"91 ID", "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a4 6e 61 6d 65 c0", "invalid type: unit value, expected a string"},
        {"82 a2 69 64 ID a4 72 6f 6f 74 c0",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a5 63 6f 75 6e 74 d0 07",
         "Sample{id=01020304 name= count=7 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a5 63 6f 75 6e 74 ff", "invalid value: integer `-1`, expected u32"},
        {"82 a2 69 64 ID a5 63 6f 75 6e 74 cf 00 00 00 01 00 00 00 00",
         "invalid value: integer `4294967296`, expected u32"},
        {"82 a2 69 64 ID a4 66 6c 61 67 01", "invalid type: integer `1`, expected a boolean"},
        {"82 a2 69 64 ID a4 66 6c 61 67 a0", "wrong msgpack marker FixStr(0)"},
        {"82 a2 69 64 ID a4 6e 61 6d 65 c4 02 68 69",
         "Sample{id=01020304 name=hi count=0 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a4 6e 61 6d 65 c4 01 ff", "invalid value: byte array, expected a string"},
        {"82 a2 69 64 ID a7 6d 65 6d 62 65 72 73 c4 00",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a7 6d 65 6d 62 65 72 73 c4 01 05",
         "invalid type: integer `5`, expected a formatted UUID string"},
        {"82 a2 69 64 ID a7 6d 65 6d 62 65 72 73 c0",
         "invalid type: unit value, expected a sequence"},
        {"82 a2 69 64 ID a7 6d 65 6d 62 65 72 73 dd ff ff ff ff ID",
         "IO error while reading marker: failed to fill whole buffer"},
        {"81 a2 69 64 c4 0f 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
         "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
        {"81 a2 69 64 c4 11 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11",
         "UUID parsing failed: invalid length: expected 16 bytes, found 17"},
        {"81 a2 69 64 d9 24 30 31 39 30 66 33 63 32 2d 37 62 31 61 2d 37 63 33 65 2d 39 66 30 30 "
         "2d 61 31 62 32 63 33 64 34 65 35 66 36",
         "invalid type: string \"0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6\", expected a 16 byte array"},
        {"81 a2 69 64 b0 ff 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
         "Sample{id=ff020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"81 a2 69 64 af ff 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"81 a2 69 64 b0 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61",
         "invalid type: string \"aaaaaaaaaaaaaaaa\", expected a 16 byte array"},
        {"81 a2 69 64 dc 00 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
         "invalid type: sequence, expected a 16 byte array"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 01",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 03",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 d0 01",
         "invalid type: integer `1`, expected variant identifier"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 a5 6f 77 6e 65 72",
         "unknown variant `owner`, expected one of `admin`, `member`, `guest`"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 c4 02 6f ff",
         "unknown variant `o\xEF\xBF\xBD`, expected one of `admin`, `member`, `guest`"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 81 a5 61 64 6d 69 6e c0",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=admin}"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 81 a5 61 64 6d 69 6e 80", "wrong msgpack marker FixMap(0)"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 82 00 c0 01 c0", "array had incorrect length, expected 2"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 90", "invalid type: sequence, expected variant identifier"},
        {"82 a2 69 64 ID cd 00 06 01",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member}"},
    });
}

// The same record from an in-memory value. Here the text form of an id is accepted, binary data is
// no longer a list or a record, and a role must be a name or a one-entry map, whose value may also
// be an empty map. An index key written as cc 06 still names role, but cd 00 06 does not.
TEST(Record, BufferedPathDiffers) {
    run_buffered<Sample>({
        {"82 a2 69 64 ID a4 72 6f 6c 65 01", "invalid type: integer `1`, expected string or map"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 c4 05 61 64 6d 69 6e",
         "invalid type: byte array, expected string or map"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 81 a5 61 64 6d 69 6e 80",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=admin}"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 81 a5 61 64 6d 69 6e 01",
         "invalid type: integer `1`, expected unit"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 80", "invalid value: map, expected map with a single key"},
        {"82 a2 69 64 ID a4 72 6f 6c 65 90", "invalid type: sequence, expected string or map"},
        {"82 a2 69 64 ID cd 00 06 01", "invalid type: integer `6`, expected field identifier"},
        {"82 a2 69 64 ID cc 06 81 a5 67 75 65 73 74 c0",
         "Sample{id=01020304 name= count=0 flag=false members=[] root=none role=guest}"},
        {"81 a2 69 64 d9 24 30 31 39 30 66 33 63 32 2d 37 62 31 61 2d 37 63 33 65 2d 39 66 30 30 "
         "2d 61 31 62 32 63 33 64 34 65 35 66 36",
         "Sample{id=0190f3c2 name= count=0 flag=false members=[] root=none role=member}"},
        {"81 a2 69 64 a3 61 62 63", "UUID parsing failed: invalid length: found 3"},
        {"81 a2 69 64 b0 ff 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
         "Sample{id=ff020304 name= count=0 flag=false members=[] root=none role=member}"},
        {"81 a2 69 64 dc 00 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10",
         "invalid type: sequence, expected a formatted UUID string"},
        {"82 a2 69 64 ID a7 6d 65 6d 62 65 72 73 c4 00",
         "invalid type: byte array, expected a sequence"},
        {"82 a2 69 64 ID a5 63 6f 75 6e 74 a1 78", "invalid type: string \"x\", expected u32"},
        {"82 a2 69 64 ID a4 6e 61 6d 65 a1 ff", "invalid value: byte array, expected a string"},
        {"c4 00", "invalid type: byte array, expected struct Sample"},
        {"98 ID a0 00 c2 90 c0 a5 61 64 6d 69 6e 07",
         "invalid length 8, expected 7 elements in sequence"},
    });
    // Read straight from the bytes, the same three elements give "array had incorrect length,
    // expected 2"; only the buffered way names the length it found.
    run_buffered<Ab>({{"93 05 c0 c0", "invalid length 3, expected 2 elements in sequence"}});
}

// A count or length in a header is only a claim: input that announces four billion elements and
// holds one must end in an ordinary error once the bytes run out.
TEST(Lists, AnnouncedLengthsAreNotTrusted) {
    run<std::vector<std::uint32_t>>({
        {"c4 00", "[]"},
        {"c4 02 05 06", "[5,6,]"},
        {"dd ff ff ff ff 01", "IO error while reading marker: failed to fill whole buffer"},
        {"a1 78", "invalid type: string \"x\", expected a sequence"},
        {"a1 ff",
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"81 01 02", "invalid type: map, expected a sequence"},
    });
    // A string that breaks off is reported as missing data before its text is checked. For broken
    // UTF-8 the message tells a character cut off by the end (e2 82) from one spoiled by a wrong
    // next byte (e2 82 41), with the index where it starts.
    run<std::string>({
        {"db ff ff ff ff 61 62 63 64 65", "IO error while reading data: unexpected end of file"},
        {"d9 0a 61 62 63", "IO error while reading data: unexpected end of file"},
        {"c6 ff ff ff ff 61", "IO error while reading data: unexpected end of file"},
        {"a2 e2 82",
         "string found to be invalid utf8: incomplete utf-8 byte sequence from index 0"},
        {"a4 61 e2 82 41",
         "string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 1"},
        {"a2 61 5c", "a\\"},
    });
    run<std::vector<UserId>>({{"c4 00", "[]"}});
    run_buffered<std::vector<UserId>>({{"c4 00", "invalid type: byte array, expected a sequence"}});
}

// A long list at the top of the input or in a field of its record is placed once, in room for
// the count it announces, where its bytes can hold that many elements: it is not moved as it
// grows.
TEST(Lists, ALongListIsPlacedOnceWhereItsBytesHoldItsCount) {
    // 100,000 is 0x000186a0, the four count bytes that with_count writes after dd.
    constexpr std::uint32_t kCount = 100'000;
    const auto with_count = [](std::string head) {
        std::vector<std::uint8_t> out = hex(head + " dd 00 01 86 a0");
        return out;
    };
    auto names = with_count("");
    for (std::uint32_t k = 0; k < kCount; ++k) names.insert(names.end(), {0xa1, 0x61});
    auto list = mp::decode<std::vector<std::string>>(names);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), kCount);
    // Equal capacity shows that room was made for the announced count; growth by doubling from one
    // would have ended at 131072.
    EXPECT_EQ(list->capacity(), kCount);

    // The same list as a field: a map of two entries, the id and then members, whose elements take
    // 18 bytes each.
    auto sample = with_count("82 a2 69 64 " + with_id("ID") + " a7 6d 65 6d 62 65 72 73");
    const auto one = hex(kId);
    for (std::uint32_t k = 0; k < kCount; ++k) sample.insert(sample.end(), one.begin(), one.end());
    auto record = mp::decode<Sample>(sample);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->members.size(), kCount);
    EXPECT_EQ(record->members.capacity(), kCount);
}

// The tag and its content are separate entries in either order, and the order decides how the
// content is read. After the tag it is decoded straight from the bytes; before the tag it must be
// held in memory, so the rules of the buffered way apply. The bad id "abc" shows it: one order
// reports a missing 16 byte array, the other a failed UUID parse.
TEST(Adjacent, KeyOrdersFormsAndTags) {
    const std::string sample = "81 a2 69 64 ID";
    const std::string hello =
        "Hello(Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member})";
    // Keys may be names or indexes, 0 for "t" and 1 for "d", and others are skipped; "T" counts as
    // another key, so the tag is then missing. An array must hold exactly the tag and the content,
    // even for Resync, whose content in a map may be left out or null. Res takes its content as a
    // map and refuses an array. Duplicates are reported before missing entries.
    run<Frame>({
        {"82 a1 74 a5 68 65 6c 6c 6f a1 64 " + sample, hello},
        {"82 a1 64 " + sample + " a1 74 a5 68 65 6c 6c 6f", hello},
        {"92 a5 68 65 6c 6c 6f " + sample, hello},
        {"92 00 " + sample, hello},
        {"85 a1 78 c0 a1 74 a5 68 65 6c 6c 6f a1 79 91 01 a1 64 " + sample + " a1 7a c0", hello},
        {"83 a1 78 c0 a1 74 a5 68 65 6c 6c 6f a1 79 92 01",
         "IO error while reading marker: failed to fill whole buffer"},
        {"82 00 00 01 " + sample, hello},
        {"82 c4 01 74 00 c4 01 64 " + sample, hello},
        {"82 a1 74 81 a5 68 65 6c 6c 6f c0 a1 64 " + sample, hello},
        {"82 a1 74 81 a5 68 65 6c 6c 6f 01 a1 64 " + sample, "wrong msgpack marker FixPos(1)"},
        {"82 a1 74 80 a1 64 " + sample, "array had incorrect length, expected 0"},
        {"82 a1 74 03 a1 64 " + sample,
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"82 a1 74 d0 00 a1 64 " + sample,
         "invalid type: integer `0`, expected variant identifier"},
        {"82 a1 74 a4 68 65 6c 6c a1 64 " + sample,
         "unknown variant `hell`, expected one of `hello`, `res`, `resync`"},
        {"82 ff 00 a1 64 c0",
         "invalid type: integer `-1`, expected \"t\", \"d\", or other ignored fields"},
        {"81 a1 54 00", "missing field `t`"},
        {"80", "missing field `t`"},
        {"81 a1 64 c0", "missing field `t`"},
        {"81 a1 74 a5 68 65 6c 6c 6f", "missing field `d`"},
        {"81 a1 74 a3 72 65 73", "missing field `d`"},
        {"81 a1 74 a6 72 65 73 79 6e 63", "Resync"},
        {"82 a1 74 a6 72 65 73 79 6e 63 a1 64 c0", "Resync"},
        {"82 a1 74 a6 72 65 73 79 6e 63 a1 64 00",
         "invalid type: integer `0`, expected unit variant Frame::Resync"},
        {"83 a1 74 a5 68 65 6c 6c 6f a1 74 00 a1 64 c0", "duplicate field `t`"},
        {"83 a1 64 c0 a1 64 c0 a1 74 00", "duplicate field `d`"},
        {"83 a1 74 a5 68 65 6c 6c 6f a1 64 " + sample + " a1 74 00", "duplicate field `t`"},
        {"82 a1 74 a3 72 65 73 a1 64 92 05 a1 78",
         "invalid type: sequence, expected struct variant Frame::Res"},
        {"82 a1 74 a3 72 65 73 a1 64 82 a2 69 64 05 a5 76 61 6c 75 65 a1 78",
         "Res{id=5 value=x extra=none}"},
        {"82 a1 74 a3 72 65 73 a1 64 82 cd 00 00 05 01 a1 78", "Res{id=5 value=x extra=none}"},
        {"82 a1 64 82 cd 00 00 05 01 a1 78 a1 74 a3 72 65 73",
         "invalid type: integer `0`, expected field identifier"},
        {"82 a1 74 a3 72 65 73 a1 64 81 a2 69 64 05", "missing field `value`"},
        {"90", "invalid length 0, expected adjacently tagged enum Frame"},
        {"91 02", "invalid length 1, expected adjacently tagged enum Frame"},
        {"93 02 c0 c0", "array had incorrect length, expected 2"},
        {"92 81 02 c0 c0", "invalid type: map, expected variant identifier"},
        {"c4 02 02 05", "invalid type: integer `5`, expected unit variant Frame::Resync"},
        {"c4 01 02", "invalid length 1, expected adjacently tagged enum Frame"},
        {"07", "invalid type: integer `7`, expected adjacently tagged enum Frame"},
        {"82 a1 74 a5 68 65 6c 6c 6f a1 64 81 a2 69 64 a3 61 62 63",
         "invalid type: string \"abc\", expected a 16 byte array"},
        {"82 a1 64 81 a2 69 64 a3 61 62 63 a1 74 a5 68 65 6c 6c 6f",
         "UUID parsing failed: invalid length: found 3"},
        {"82 a1 64 c0 a1 74 02", "Resync"},
    });
}

// With the whole frame in memory, an index as the tag is refused in a map but accepted as the
// first element of an array. A one-entry map may still carry the index, as in 81 00 80. Index keys
// for the entries must be narrow: cd 00 00 does not stand for "t".
TEST(Adjacent, WholeValueBuffered) {
    const std::string sample = "81 a2 69 64 ID";
    const std::string hello =
        "Hello(Sample{id=01020304 name= count=0 flag=false members=[] root=none role=member})";
    run_buffered<Frame>({
        {"82 a1 74 a5 68 65 6c 6c 6f a1 64 " + sample, hello},
        {"82 a1 64 " + sample + " a1 74 a5 68 65 6c 6c 6f", hello},
        {"82 a1 74 00 a1 64 " + sample, "invalid type: integer `0`, expected string or map"},
        {"82 a1 74 81 00 80 a1 64 " + sample, hello},
        {"82 a1 74 80 a1 64 " + sample, "invalid value: map, expected map with a single key"},
        {"82 cd 00 00 a5 68 65 6c 6c 6f a1 64 " + sample,
         "invalid type: integer `0`, expected \"t\", \"d\", or other ignored fields"},
        {"92 00 " + sample, hello},
        {"93 00 " + sample + " c0", "invalid length 3, expected 2 elements in sequence"},
        {"91 00", "invalid length 1, expected adjacently tagged enum Frame"},
        {"c4 02 00 00", "invalid type: byte array, expected adjacently tagged enum Frame"},
        {"83 a1 74 a5 68 65 6c 6c 6f a1 74 00 a1 64 c0", "duplicate field `t`"},
    });
}

// A result is a map of exactly one entry, keyed Ok or Err or by index 0 or 1. The bare name or
// index without a value is refused, since both sides carry one.
TEST(Result, OkErrAndRefusals) {
    using R = tamsel_proto::Result<std::uint32_t, std::string>;
    // Two layers are involved: the outer r says whether decoding worked, the inner one which side
    // was sent. The prefixes "ok " and "err " keep a decoded error apart from a decoding failure.
    auto show_r = [](std::string_view in) {
        auto bytes = hex(in);
        auto r = mp::decode<R>(bytes);
        if (!r) return r.error().text;
        return r->ok() ? "ok " + std::to_string(r->value()) : "err " + r->error();
    };
    EXPECT_EQ(show_r("81 a2 4f 6b 05"), "ok 5");
    EXPECT_EQ(show_r("81 00 05"), "ok 5");
    EXPECT_EQ(show_r("81 a3 45 72 72 a1 78"), "err x");
    EXPECT_EQ(show_r("81 01 a1 78"), "err x");
    EXPECT_EQ(show_r("80"), "array had incorrect length, expected 0");
    EXPECT_EQ(show_r("81 a5 4d 61 79 62 65 c0"), "unknown variant `Maybe`, expected `Ok` or `Err`");
    EXPECT_EQ(show_r("81 02 c0"), "invalid value: integer `2`, expected `Ok` or `Err`");
    EXPECT_EQ(show_r("81 c0 c0"), "invalid type: unit value, expected `Ok` or `Err`");
    EXPECT_EQ(show_r("a2 4f 6b"), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(show_r("01"), "invalid type: unit variant, expected newtype variant");
}

// The tag lies among the fields and may come last, so the fields cannot be decoded until the whole
// map is in memory. Buffered rules therefore hold however the input arrives: binary data is not a
// list, and an index key written as cd 00 02 is refused.
TEST(Internal, TagAnywhereAndAlwaysBuffered) {
    const std::string tag = "a4 6b 69 6e 64 ac 68 75 64 64 6c 65 5f 65 6e 64 65 64";
    const std::string started = "aa 73 74 61 72 74 65 64 5f 61 74 01";
    const std::string ended = "a8 65 6e 64 65 64 5f 61 74 02";
    // Only the key; each case appends its own list, such as 90 for empty or 91 ID for one
    // participant.
    const std::string parts = "ac 70 61 72 74 69 63 69 70 61 6e 74 73";
    // Both ways must give the same text for each case, which is what sets this form apart from the
    // ones above.
    for (auto reader : {&outcome<Notice>, &buffered_outcome<Notice>}) {
        // The tag key must be given by name, though its value may be index 0. Field indexes leave
        // the tag out: 0 is started_at and 2 is participants. In an array the tag comes first and
        // the lengths in errors do not count it, so three elements are reported as length 2 and
        // five as length 4.
        for (const auto& c : std::vector<Case>{
                 {"84 " + tag + " " + started + " " + ended + " " + parts + " 90",
                  "HuddleEnded{1 2 []}"},
                 {"84 " + started + " " + ended + " " + parts + " 91 ID " + tag,
                  "HuddleEnded{1 2 [01020304,]}"},
                 {"81 " + tag, "missing field `started_at`"},
                 {"82 " + tag + " " + tag, "duplicate field `kind`"},
                 {"84 a4 6b 69 6e 64 00 " + started + " " + ended + " " + parts + " 90",
                  "HuddleEnded{1 2 []}"},
                 {"81 a4 6b 69 6e 64 01",
                  "invalid value: integer `1`, expected variant index 0 <= i < 1"},
                 {"81 a4 6b 69 6e 64 a1 78", "unknown variant `x`, expected `huddle_ended`"},
                 {"81 a4 6b 69 6e 64 c0", "invalid type: unit value, expected variant identifier"},
                 {"81 00 ac 68 75 64 64 6c 65 5f 65 6e 64 65 64", "missing field `kind`"},
                 {"84 " + tag + " 00 01 01 02 02 90", "HuddleEnded{1 2 []}"},
                 {"85 " + tag + " 00 01 01 02 02 90 a1 7a 05", "HuddleEnded{1 2 []}"},
                 {"84 " + tag + " 00 01 01 02 cd 00 02 90",
                  "invalid type: integer `2`, expected field identifier"},
                 {"84 " + tag + " 00 01 01 02 02 c4 00",
                  "invalid type: byte array, expected a sequence"},
                 {"84 " + tag + " 00 01 01 02 02 91 a3 61 62 63",
                  "UUID parsing failed: invalid length: found 3"},
                 {"94 ac 68 75 64 64 6c 65 5f 65 6e 64 65 64 01 02 90", "HuddleEnded{1 2 []}"},
                 {"93 ac 68 75 64 64 6c 65 5f 65 6e 64 65 64 01 02",
                  "invalid length 2, expected struct variant Notice::HuddleEnded with 3 elements"},
                 {"95 ac 68 75 64 64 6c 65 5f 65 6e 64 65 64 01 02 90 c0",
                  "invalid length 4, expected 3 elements in sequence"},
                 {"90", "missing field `kind`"},
                 {"a1 78", "invalid type: string \"x\", expected internally tagged enum Notice"},
                 {"c4 00", "invalid type: byte array, expected internally tagged enum Notice"},
                 {"05", "invalid type: integer `5`, expected internally tagged enum Notice"},
             }) {
            EXPECT_EQ(reader(c.input), c.expected) << c.input;
        }
    }
}

// Builds the given number of levels, at least one. The leaf is the innermost level itself, so
// there is one opening fewer: nested(3, "91", "90") is "91 91 90", an array in an array in an
// array.
std::string nested(std::size_t levels, std::string_view open, std::string_view leaf) {
    std::string out;
    for (std::size_t k = 0; k + 1 < levels; ++k) out += std::string(open) + " ";
    return out + std::string(leaf);
}

TEST(Nesting, AtMost1023Levels) {
    // Arrays of arrays, the innermost empty.
    EXPECT_EQ(outcome<std::vector<std::uint32_t>>(nested(1, "91", "90")), "[]");
    // The outer map is one level, which is why the nested part gets levels - 1. The checks sit on
    // both sides of the limit and show that a skipped value is counted too.
    auto skip_deep = [](std::size_t levels) {
        // {"a": 1, "z": <levels - 1 nested arrays>}: the deep part is an ignored key's value.
        return outcome<Ab>("82 a1 61 01 a1 7a " + nested(levels - 1, "91", "90"));
    };
    EXPECT_EQ(skip_deep(1023), "Ab{a=1 b=none}");
    EXPECT_EQ(skip_deep(1024), "depth limit exceeded");
    // An extension value counts as a level of its own, so the limit falls at the same depth with
    // d4 00 00 as the leaf as with an empty array.
    auto ext_deep = [](std::size_t levels) {
        return outcome<Ab>("82 a1 61 01 a1 7a " + nested(levels - 1, "91", "d4 00 00"));
    };
    EXPECT_EQ(ext_deep(1023), "Ab{a=1 b=none}");
    EXPECT_EQ(ext_deep(1024), "depth limit exceeded");
    auto buffered_deep = [](std::size_t levels) {
        // Content before its tag is held in memory under the same budget.
        return outcome<Frame>("82 a1 64 " + nested(levels - 1, "81 a1 78", "80") +
                              " a1 74 a3 72 65 73");
    };
    // At the limit the content is held in full, and decoding goes on to the type: its one key,
    // "x", is not a field of Res, so what fails is the missing id.
    EXPECT_EQ(buffered_deep(1023), "missing field `id`");
    EXPECT_EQ(buffered_deep(1024), "depth limit exceeded");
}

}  // namespace

namespace {

// Depth costs stack wherever values are read, skipped or released by recursion, so the deepest
// permitted input is tried in threads whose stack size is set here instead of left to the
// platform.
TEST(Nesting, DeepValuesFitASmallStack) {
    // 1023 levels held in memory (content before its tag) and skipped, on a 1 MiB stack.
    struct Job {
        std::string (*run)(std::string_view);
        std::string input;
        std::string result;
    } jobs[2] = {
        {&outcome<Frame>,
         "82 a1 64 " + nested(1022, "91", "90") + " a1 74 a6 72 65 73 79 6e 63",
         {}},
        {&outcome<Ab>, "82 a1 61 01 a1 7a " + nested(1022, "81 a1 78", "80"), {}},
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 1 << 20 is 1048576 bytes, and the size applies to both threads created with this attribute.
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t threads[2];
    // The plus turns the lambda, which captures nothing, into the plain function pointer that
    // pthread_create takes. The thread only stores its text; comparing is left to the test's own
    // thread.
    auto body = +[](void* p) -> void* {
        auto* job = static_cast<Job*>(p);
        job->result = job->run(job->input);
        return nullptr;
    };
    for (int k = 0; k < 2; ++k) ASSERT_EQ(pthread_create(&threads[k], &attr, body, &jobs[k]), 0);
    // Joining comes before the results are read, since each thread writes into its own entry of
    // jobs, which lives on this function's stack.
    for (auto t : threads) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    // The 1022 arrays and the frame's map make 1023 levels, so the content is accepted into memory
    // and only then refused, because Resync takes none.
    EXPECT_EQ(jobs[0].result, "invalid type: sequence, expected unit variant Frame::Resync");
    EXPECT_EQ(jobs[1].result, "Ab{a=1 b=none}");
}

}  // namespace

}  // namespace codec_test

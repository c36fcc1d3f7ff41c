/*
 * Checks how stream names, envelopes and RPC errors are read from MessagePack by comparing text: a
 * row gives the bytes as hex, and the expected string is the debug form of the value or the error
 * message. direct decodes straight from the bytes, while buffered first turns them into a generic
 * value and decodes that, so the two can accept different forms and word refusals differently.
 */
#include <gtest/gtest.h>

#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/envelope.hpp"
#include "tamsel_proto/rpc/error.hpp"
#include "tamsel_testing/hex.hpp"

namespace envelope_test {

namespace {

namespace mp = tamsel_proto::mp;
using tamsel_proto::Envelope;
using tamsel_proto::Stream;
using tamsel_proto::rpc::RpcError;
using tamsel_testing::hex;

// A bin with a one-byte length: c4, then 10 (16 bytes), then the id. kIdText must spell the same
// 16 bytes, since expected output is built from it.
constexpr const char* kId = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
constexpr const char* kIdText = "00112233-4455-6677-8899-aabbccddeeff";

std::string expand(std::string_view text) {
    std::string out(text);
    // The search restarts at the front each time. It ends because kId is lower-case hex and brings
    // no new ID into the text.
    for (auto at = out.find("ID"); at != std::string::npos; at = out.find("ID"))
        out.replace(at, 2, kId);
    return out;
}

template <class T>
std::string direct(std::string_view input) {
    auto bytes = hex(expand(input));
    auto r = mp::decode<T>(bytes);
    return r ? tamsel_proto::debug(*r) : r.error().text;
}

// Building the value can throw a DecodeError, while decoding it returns a result. Both become the
// error text, so a row need not know which step refused.
template <class T>
std::string buffered(std::string_view input) {
    auto bytes = hex(expand(input));
    try {
        mp::Reader reader(bytes);
        auto value = reader.buffer();
        auto r = mp::decode<T>(value);
        return r ? tamsel_proto::debug(*r) : r.error().text;
    } catch (const mp::DecodeError& e) {
        return e.text;
    }
}

// {"s": "user", "id": ID}
const std::string kUserStream = "82 a1 73 a4 75 73 65 72 a2 69 64 ID";
const std::string kUserShown = std::string("User(UserId(") + kIdText + "))";
// "stream", "seq", "ts", "kind", "payload"
const std::string kKeys[] = {"a6 73 74 72 65 61 6d", "a3 73 65 71", "a2 74 73", "a4 6b 69 6e 64",
                             "a7 70 61 79 6c 6f 61 64"};

// A five-entry map (85) with named keys: the user stream, seq 5, ts 6, kind "k" and the given
// payload bytes. shown repeats these values as debug text, so the two must change together.
std::string envelope_map(std::string_view payload) {
    return "85 " + kKeys[0] + " " + kUserStream + " " + kKeys[1] + " 05 " + kKeys[2] + " 06 " +
           kKeys[3] + " a1 6b " + kKeys[4] + " " + std::string(payload);
}

std::string shown(std::string_view payload) {
    return "Envelope { stream: " + kUserShown +
           ", seq: 5, ts: 6, kind: \"k\", payload: " + std::string(payload) + " }";
}

TEST(Stream, ReadsBothOrdersAndRefuses) {
    struct C {
        std::string in, out;
    };
    // The tag and the id may come in either order, and the tag may be a name or an index: 01 reads
    // as user, 02 is out of range with two variants. An empty bin (c4 00) is taken as a sequence,
    // hence a length error and not a type error.
    for (const auto& c : std::vector<C>{
             {kUserStream, kUserShown},
             {"82 a2 69 64 ID a1 73 a4 75 73 65 72", kUserShown},
             {"82 a1 73 01 a2 69 64 ID", kUserShown},
             {"82 a1 73 02 a2 69 64 ID",
              "invalid value: integer `2`, expected variant index 0 <= i < 2"},
             {"81 a1 73 a7 63 68 61 6e 6e 65 6c", "missing field `id`"},
             {"82 a1 73 a5 67 72 6f 75 70 a2 69 64 ID",
              "unknown variant `group`, expected `channel` or `user`"},
             {"91 a4 75 73 65 72", "invalid length 1, expected adjacently tagged enum Stream"},
             {"c4 00", "invalid length 0, expected adjacently tagged enum Stream"},
             {"81 a1 73 c0", "invalid type: unit value, expected variant identifier"},
         }) {
        EXPECT_EQ(direct<Stream>(c.in), c.out) << c.in;
    }
    // These bytes give the user stream when read directly; once buffered, an integer is no longer
    // accepted as this tag.
    EXPECT_EQ(buffered<Stream>("82 a1 73 01 a2 69 64 ID"),
              "invalid type: integer `1`, expected string or map");
}

TEST(Envelope, FieldsFormsAndPayloads) {
    struct C {
        std::string in, out;
    };
    // The payload may be a bin, a string taken as its bytes, or an array of numbers that fit a
    // byte; cd 01 00 is 256 and does not. In the 86 row the keys are indexes, and 05 is past the
    // last field, so its nested map is skipped. A repeated seq is reported before the fields that
    // are missing.
    for (const auto& c : std::vector<C>{
             {envelope_map("c4 02 01 02"), shown("[1, 2]")},
             {envelope_map("a3 61 62 63"), shown("[97, 98, 99]")},
             {envelope_map("93 01 02 03"), shown("[1, 2, 3]")},
             {envelope_map("91 cd 01 00"), "invalid value: integer `256`, expected u8"},
             {envelope_map("c0"), "invalid type: unit value, expected byte array"},
             {envelope_map("c4 00"), shown("[]")},
             {"85 " + kKeys[4] + " c4 00 " + kKeys[3] + " a1 6b " + kKeys[2] + " 06 " + kKeys[1] +
                  " 05 " + kKeys[0] + " " + kUserStream,
              shown("[]")},
             {"86 00 " + kUserStream + " 01 05 02 06 03 a1 6b 04 c4 00 05 81 a1 78 80",
              shown("[]")},
             {"95 " + kUserStream + " 05 06 a1 6b c4 00", shown("[]")},
             {"94 " + kUserStream + " 05 06 a1 6b",
              "invalid length 4, expected struct Envelope with 5 elements"},
             {"96 " + kUserStream + " 05 06 a1 6b c4 00 c0",
              "array had incorrect length, expected 5"},
             {"84 " + kKeys[0] + " " + kUserStream + " " + kKeys[1] + " 05 " + kKeys[2] + " 06 " +
                  kKeys[4] + " c4 00",
              "missing field `kind`"},
             {"82 " + kKeys[1] + " 05 " + kKeys[1] + " 06", "duplicate field `seq`"},
             {"c4 00", "invalid length 0, expected struct Envelope with 5 elements"},
             {"c4 01 00", "invalid type: integer `0`, expected adjacently tagged enum Stream"},
         }) {
        EXPECT_EQ(direct<Envelope>(c.in), c.out) << c.in;
    }
    // A bin counts as a sequence of its bytes, so an empty one is an empty list and the byte 05
    // arrives as an integer where an Envelope is due.
    EXPECT_EQ(direct<std::vector<Envelope>>("c4 00"), "[]");
    EXPECT_EQ(direct<std::vector<Envelope>>("c4 01 05"),
              "invalid type: integer `5`, expected struct Envelope");
    // The buffered read reports the length it found, 6, where the direct read of the same bytes
    // names just the expected length.
    EXPECT_EQ(buffered<Envelope>("96 " + kUserStream + " 05 06 a1 6b c4 00 c0"),
              "invalid length 6, expected 5 elements in sequence");
}

TEST(RpcError, ReadsDisplaysAndRefuses) {
    struct C {
        std::string in, out, shown;
    };
    // Unauthenticated takes an absent or nil message but refuses a string; forbidden needs one,
    // and invalid (index 3) accepts an empty one. Names are case sensitive. The array form needs
    // both slots even for internal, whose second is nil: one element alone fails with length 1.
    for (const auto& c : std::vector<C>{
             {"81 a4 63 6f 64 65 af 75 6e 61 75 74 68 65 6e 74 69 63 61 74 65 64",
              "Unauthenticated", "not signed in"},
             {"82 a4 63 6f 64 65 af 75 6e 61 75 74 68 65 6e 74 69 63 61 74 65 64 a7 6d 65 73 73 61 "
              "67 65 c0",
              "Unauthenticated", "not signed in"},
             {"82 a4 63 6f 64 65 af 75 6e 61 75 74 68 65 6e 74 69 63 61 74 65 64 a7 6d 65 73 73 61 "
              "67 65 a1 78",
              "invalid type: string \"x\", expected unit variant RpcError::Unauthenticated", ""},
             {"82 a7 6d 65 73 73 61 67 65 a1 78 a4 63 6f 64 65 a9 6e 6f 74 5f 66 6f 75 6e 64",
              "NotFound(\"x\")", "not found: x"},
             {"82 a4 63 6f 64 65 a9 66 6f 72 62 69 64 64 65 6e a7 6d 65 73 73 61 67 65 a1 78",
              "Forbidden(\"x\")", "not allowed: x"},
             {"81 a4 63 6f 64 65 a9 66 6f 72 62 69 64 64 65 6e", "missing field `message`", ""},
             {"82 a4 63 6f 64 65 a9 46 6f 72 62 69 64 64 65 6e a7 6d 65 73 73 61 67 65 a1 78",
              "unknown variant `Forbidden`, expected one of `unauthenticated`, `forbidden`, "
              "`not_found`, "
              "`invalid`, `internal`",
              ""},
             {"82 a4 63 6f 64 65 03 a7 6d 65 73 73 61 67 65 a0", "Invalid(\"\")",
              "invalid request: "},
             {"82 a4 63 6f 64 65 05 a7 6d 65 73 73 61 67 65 a1 78",
              "invalid value: integer `5`, expected variant index 0 <= i < 5", ""},
             {"82 a4 63 6f 64 65 a8 69 6e 74 65 72 6e 61 6c a5 72 65 74 72 79 c3", "Internal",
              "server error"},
             {"80", "missing field `code`", ""},
             {"92 a9 66 6f 72 62 69 64 64 65 6e a1 78", "Forbidden(\"x\")", "not allowed: x"},
             {"92 a8 69 6e 74 65 72 6e 61 6c c0", "Internal", "server error"},
             {"91 a8 69 6e 74 65 72 6e 61 6c",
              "invalid length 1, expected adjacently tagged enum RpcError", ""},
             {"93 a9 66 6f 72 62 69 64 64 65 6e a1 78 01", "array had incorrect length, expected 2",
              ""},
             {"a8 69 6e 74 65 72 6e 61 6c",
              "invalid type: string \"internal\", expected adjacently tagged enum RpcError", ""},
         }) {
        EXPECT_EQ(direct<RpcError>(c.in), c.out) << c.in;
        auto bytes = hex(c.in);
        // direct returns only text, so the row is decoded again to get the value. Rows that expect
        // an error leave shown empty, as it is not compared for them.
        if (auto r = mp::decode<RpcError>(bytes)) {
            EXPECT_EQ(tamsel_proto::rpc::display(*r), c.shown);
        }
    }
}

}  // namespace

}  // namespace envelope_test

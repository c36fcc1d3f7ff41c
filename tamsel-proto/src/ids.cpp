#include "tamsel_proto/ids.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tamsel_proto::ids {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A digit's value, -1 for any other byte: looked up, since ids are parsed wherever a mention is.
constexpr auto kHexValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

int hex_value(unsigned char c) {
    return kHexValue[c];
}

// Decodes one UTF-8 character for an error message; invalid bytes show as U+FFFD.
std::string char_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return "\xEF\xBF\xBD";
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return "\xEF\xBF\xBD";
    return std::string(s.substr(i, len));
}

std::size_t char_len(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    return i + len > s.size() ? 1 : len;
}

bool iequal_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

bool hex_run(std::string_view s, UuidBytes& out) {
    // Any byte that is not a digit turns `bad` negative; one test at the end.
    int bad = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        int h = hex_value(static_cast<unsigned char>(s[2 * i]));
        int l = hex_value(static_cast<unsigned char>(s[2 * i + 1]));
        bad |= h | l;
        out[i] = static_cast<std::uint8_t>(h * 16 + l);
    }
    return bad >= 0;
}

bool hyphenated(std::string_view s, UuidBytes& out) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    // The digits without the hyphens, on the stack: mentions in message text parse one per
    // mention while a message is scanned.
    std::array<char, 32> digits;
    std::size_t n = 0;
    for (std::size_t i = 0; i < 36; ++i)
        if (i != 8 && i != 13 && i != 18 && i != 23) digits[n++] = s[i];
    return hex_run(std::string_view(digits.data(), digits.size()), out);
}

// Works out why a text is not a UUID, in the same order of checks as the parser's forms.
std::string reason(std::string_view text) {
    std::string_view s = text;
    std::size_t offset = 0;
    bool simple = true;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, s.size() - 2);
        offset = 1;
        simple = false;
    } else if (iequal_prefix(s, "urn:uuid:")) {
        s.remove_prefix(9);
        offset = 9;
        simple = false;
    }
    std::size_t hyphens = 0;
    std::size_t bounds[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (hex_value(c) < 0) {
            return "invalid character: found `" + char_at(s, i) + "` at " +
                   std::to_string(i + offset);
        }
    }
    if (hyphens == 0 && simple) return "invalid length: found " + std::to_string(s.size());
    if (hyphens != 4)
        return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
    constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
    constexpr std::size_t kLens[5] = {8, 4, 4, 4, 12};
    for (std::size_t g = 0; g < 4; ++g) {
        if (bounds[g] != kStarts[g + 1] - 1) {
            // The groups before this one are right, so it starts where it should.
            std::size_t found = bounds[g] - kStarts[g];
            return "invalid group length in group " + std::to_string(g) + ": expected " +
                   std::to_string(kLens[g]) + ", found " + std::to_string(found);
        }
    }
    return "invalid group length in group 4: expected 12, found " +
           std::to_string(s.size() - kStarts[4]);
}

struct Generator {
    std::mutex mutex;
    std::int64_t last_ms = -1;
    std::uint64_t counter = 0;  // 42 bits: 12 in rand_a, 30 at the top of rand_b
};

Generator& generator() {
    static Generator g;
    return g;
}

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    std::size_t got = 0;
    while (got < sizeof v) {
        auto n = ::getrandom(p + got, sizeof v - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    return v;
}

ClientMsgId layout(std::int64_t ms, std::uint64_t counter, std::uint64_t random) {
    UuidBytes b{};
    auto t = static_cast<std::uint64_t>(ms);
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(t >> (40 - 8 * i));
    std::uint64_t rand_a = (counter >> 30) & 0xFFF;
    std::uint64_t counter_low = counter & 0x3FFFFFFF;
    b[6] = static_cast<std::uint8_t>(0x70 | (rand_a >> 8));
    b[7] = static_cast<std::uint8_t>(rand_a);
    // rand_b: 2 variant bits, 30 counter bits, 32 random bits.
    std::uint64_t rand_b = (std::uint64_t{2} << 62) | (counter_low << 32) | (random & 0xFFFFFFFF);
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(rand_b >> (56 - 8 * i));
    return ClientMsgId(b);
}

}  // namespace

void uuid_text(const UuidBytes& bytes, char out[36]) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
        out[o++] = kHex[bytes[i] >> 4];
        out[o++] = kHex[bytes[i] & 15];
    }
}

std::string uuid_text(const UuidBytes& bytes) {
    char buf[36];
    uuid_text(bytes, buf);
    return std::string(buf, 36);
}

Result<UuidBytes, std::string> parse_uuid(std::string_view text) {
    UuidBytes out{};
    bool ok = false;
    switch (text.size()) {
        case 32:
            ok = hex_run(text, out);
            break;
        case 36:
            ok = hyphenated(text, out);
            break;
        case 38:
            ok = text.front() == '{' && text.back() == '}' && hyphenated(text.substr(1, 36), out);
            break;
        case 45:
            ok = iequal_prefix(text, "urn:uuid:") && hyphenated(text.substr(9), out);
            break;
        default:
            break;
    }
    if (ok) return out;
    if (text.empty() || text.size() > 45) {
        return Err{"invalid length: found " + std::to_string(text.size())};
    }
    return Err{reason(text)};
}

std::size_t hash_bytes(const UuidBytes& bytes) {
    // FNV-1a over all 16 bytes, folded into the platform's word.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (auto b : bytes) {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h ^ (h >> 32));
}

ClientMsgId mint_client_msg_id_at(std::int64_t unix_ms) {
    auto& g = generator();
    std::uint64_t random = random_u64();
    std::lock_guard lock(g.mutex);
    if (unix_ms > g.last_ms) {
        g.last_ms = unix_ms;
        // A fresh random start with the top bit clear leaves room to count within the ms.
        g.counter = (random >> 22) & 0x1FFFFFFFFFFULL;
    } else {
        // Same millisecond, or the clock went back: keep counting from the last id.
        if (++g.counter > 0x3FFFFFFFFFFULL) {
            ++g.last_ms;
            g.counter = 0;
        }
    }
    return layout(g.last_ms, g.counter, random);
}

ClientMsgId mint_client_msg_id() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return mint_client_msg_id_at(ms);
}

}  // namespace tamsel_proto::ids

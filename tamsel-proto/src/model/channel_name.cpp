#include "tamsel_proto/model/channel_name.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tamsel_proto::model {
namespace {

constexpr std::size_t kMaxChars = 80;

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character on its own, so that no neighbour changes it
// (a capital sigma is 'σ' at the end of a word too).
void append_lower(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return;
    }
    UChar src[2];
    int32_t src_len = 0;
    UBool bad = false;
    U16_APPEND(src, src_len, 2, c, bad);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(lower, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || bad) n = 0;
    if (n == 0) {
        lower[0] = src[0];
        if (src_len == 2) lower[1] = src[1];
        n = src_len;
    }
    for (int32_t k = 0; k < n;) {
        UChar32 d;
        U16_NEXT(lower, k, n, d);
        char buf[4];
        int32_t len = 0;
        U8_APPEND_UNSAFE(buf, len, d);
        out.append(buf, static_cast<std::size_t>(len));
    }
}

struct Step {
    UChar32 c;
    std::size_t next;
};

// One scalar value from `at`; ill-formed bytes come out as a negative value, which no class
// below accepts, so they are dropped.
Step step(std::string_view s, std::size_t at) {
    auto i = static_cast<int32_t>(at);
    UChar32 c;
    U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
    return {c, static_cast<std::size_t>(i)};
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [c, next] = step(s, begin);
        if (c < 0 || !is_white_space(c)) break;
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < s.size();) {
        auto [c, next] = step(s, at);
        if (c < 0 || !is_white_space(c)) end = next;
        at = next;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> channel_name(std::string_view typed) {
    std::string_view rest = trim(typed);
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);

    std::string out;
    out.reserve(rest.size());
    for (std::size_t at = 0; at < rest.size();) {
        auto [c, next] = step(rest, at);
        at = next;
        if (c < 0) continue;
        if (is_letter_or_digit(c)) {
            append_lower(out, c);
        } else if (c == '-' || c == '_' || is_white_space(c)) {
            // After a dash further separators add nothing; after an underscore they still do.
            if (out.empty() || out.back() != '-') out += c == '_' ? '_' : '-';
        }
    }

    std::size_t begin = out.find_first_not_of('-');
    if (begin == std::string::npos) return std::nullopt;
    std::size_t end = out.find_last_not_of('-') + 1;
    out = out.substr(begin, end - begin);

    std::size_t chars = 0;
    for (unsigned char b : out)
        if ((b & 0xc0) != 0x80) ++chars;
    if (chars > kMaxChars) return std::nullopt;
    return out;
}

}  // namespace tamsel_proto::model

/*
 * Splits marked-up text into code, quote, list and paragraph blocks in source order. The text is
 * first cut at code fences; each stretch between them is then read line by line, with at most one
 * block held open and emitted when a line of another kind, a blank line or the end of the stretch
 * arrives. Blocks hold byte offsets into the input instead of copies, so they can be read only
 * alongside the same text.
 */
#include <cstring>

#include "tamsel_proto/markup.hpp"
#include "text_class.hpp"

namespace tamsel_proto::markup {
namespace {

// Bounded forward search for one byte; npos when absent from [from, to).
std::size_t find_byte(std::string_view t, char c, std::size_t from, std::size_t to) {
    // An empty or reversed range must return here, because `to - from` would wrap to a huge
    // length.
    if (from >= to) return std::string_view::npos;
    const void* hit = std::memchr(t.data() + from, c, to - from);
    return hit ? static_cast<const char*>(hit) - t.data() : std::string_view::npos;
}

bool blank(std::string_view line) {
    return text::trim(line).empty();
}

// `strchr` also finds the terminating zero of its list, so '\0' would pass; `language_name`
// filters it out before calling.
bool language_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("+#-_.", c) != nullptr;
}

// Tells a language tag from a first line of code: "C++" gives "c++", while "int x" fails on its
// space and stays code.
std::optional<std::string> language_name(std::string_view line) {
    if (line.empty() || line.size() > 20) return std::nullopt;
    for (char c : line)
        if (c == '\0' || !language_char(c)) return std::nullopt;
    return text::ascii_lower(line);
}

namespace line_blocks {

struct OpenParagraph {
    std::size_t start;
    std::size_t end;
};
struct OpenQuote {
    std::vector<Range> lines;
};
struct OpenList {
    std::vector<ListItem> items;
    // Used only to decide whether the next item continues the list. The finished block does not
    // store it.
    bool numbered;
};
using Open = std::variant<std::monostate, OpenParagraph, OpenQuote, OpenList>;

// An `Open` that holds `monostate` adds nothing, so closing when no block is open is harmless.
void close(Open open, std::vector<Block>& out) {
    if (auto* p = std::get_if<OpenParagraph>(&open)) {
        out.push_back(Block{Block::Paragraph{{p->start, p->end}}});
    } else if (auto* q = std::get_if<OpenQuote>(&open)) {
        out.push_back(Block{Block::Quote{std::move(q->lines)}});
    } else if (auto* l = std::get_if<OpenList>(&open)) {
        out.push_back(Block{Block::List{std::move(l->items)}});
    }
}

// A list line: 1 to 4 digits and ". " or ") ", or "- ", "* ", "• ", with text after the marker.
std::optional<std::pair<ListItem, bool>> list_item(std::string_view t, std::size_t ls,
                                                   std::size_t le) {
    std::string_view line = t.substr(ls, le - ls);
    std::size_t digits = 0;
    std::uint32_t number = 0;
    // Reading up to five digits lets a longer run be noticed and refused below, and keeps `number`
    // far from overflow. "12) abc" at offset 0 gives number 12 and a range from 4.
    while (digits < line.size() && digits < 5 && line[digits] >= '0' && line[digits] <= '9') {
        number = number * 10 + static_cast<std::uint32_t>(line[digits] - '0');
        ++digits;
    }
    if (digits >= 1 && digits <= 4 && line.size() > digits + 2 &&
        (line[digits] == '.' || line[digits] == ')') && line[digits + 1] == ' ') {
        return std::pair{ListItem{number, {ls + digits + 2, le}}, true};
    }
    if ((line.starts_with("- ") || line.starts_with("* ")) && line.size() > 2) {
        return std::pair{ListItem{std::nullopt, {ls + 2, le}}, false};
    }
    // The bullet takes three bytes in UTF-8, so with its space the marker is four bytes long.
    if (line.starts_with("\xE2\x80\xA2 ") && line.size() > 4) {
        return std::pair{ListItem{std::nullopt, {ls + 4, le}}, false};
    }
    return std::nullopt;
}

void line(std::string_view t, std::size_t ls, std::size_t le, Open& open, std::vector<Block>& out) {
    auto reopen = [&](Open next) {
        close(std::move(open), out);
        open = std::move(next);
    };
    // Has to come first: a line that passes is not empty, so `t[ls]` below is a byte of this line.
    if (blank(t.substr(ls, le - ls))) {
        reopen(std::monostate{});
        return;
    }
    if (t[ls] == '>') {
        std::size_t cs = ls + 1;
        if (cs < le && t[cs] == ' ') ++cs;
        if (auto* q = std::get_if<OpenQuote>(&open)) {
            q->lines.push_back({cs, le});
        } else {
            reopen(OpenQuote{{Range{cs, le}}});
        }
        return;
    }
    if (auto item = list_item(t, ls, le)) {
        // A change between numbered and unnumbered items starts a new list.
        auto* l = std::get_if<OpenList>(&open);
        if (l && l->numbered == item->second) {
            l->items.push_back(item->first);
        } else {
            reopen(OpenList{{item->first}, item->second});
        }
        return;
    }
    if (auto* p = std::get_if<OpenParagraph>(&open)) {
        // Only the end moves, so the range of a paragraph spans the line feeds between its lines.
        p->end = le;
    } else {
        reopen(OpenParagraph{ls, le});
    }
}

// Appends the blocks of a stretch that holds no fence; a line feed ends every line.
void append(std::string_view t, std::size_t start, std::size_t end, std::vector<Block>& out) {
    Open open;
    std::size_t ls = start;
    while (true) {
        std::size_t nl = find_byte(t, '\n', ls, end);
        std::size_t le = nl == std::string_view::npos ? end : nl;
        line(t, ls, le, open, out);
        if (nl == std::string_view::npos) break;
        ls = nl + 1;
    }
    close(std::move(open), out);
}

}  // namespace line_blocks

constexpr std::string_view kFence = "```";

}  // namespace

std::vector<Block> blocks(std::string_view t) {
    std::vector<Block> out;
    std::size_t cursor = 0;
    while (cursor < t.size()) {
        // A fence is recognized anywhere, even in the middle of a line.
        std::size_t open = t.find(kFence, cursor);
        if (open == std::string_view::npos) {
            line_blocks::append(t, cursor, t.size(), out);
            break;
        }
        line_blocks::append(t, cursor, open, out);
        std::size_t start = open + kFence.size();
        std::size_t close = t.find(kFence, start);
        // A fence that is never closed runs to the end of the text.
        std::size_t end = close == std::string_view::npos ? t.size() : close;

        std::optional<std::string> language;
        // The tag counts only when a line feed follows it inside the fence, so "```js```" is code
        // with the text "js" and no language.
        std::size_t nl = find_byte(t, '\n', start, end);
        if (nl != std::string_view::npos) {
            std::string_view first = text::trim(t.substr(start, nl - start));
            if (first.empty()) {
                start = nl + 1;
            } else if ((language = language_name(first))) {
                start = nl + 1;
            }
        }
        while (end > start && t[end - 1] == '\n') --end;
        // A code block with only whitespace is dropped along with its language. For "```Cpp\nint
        // a;\n```" the range is 7 to 13 and the language "cpp".
        if (!text::trim(t.substr(start, end - start)).empty()) {
            out.push_back(Block{Block::Code{std::move(language), {start, end}}});
        }
        cursor = close == std::string_view::npos ? t.size() : close + kFence.size();
    }
    return out;
}

}  // namespace tamsel_proto::markup

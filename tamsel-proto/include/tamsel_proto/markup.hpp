#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel_proto/ids.hpp"

// Message markup: blocks (paragraphs, quotes, lists, fenced code), inline spans (emphasis,
// code, links, mentions), styled runs and plain text. Nothing here fails: markup that does
// not complete a form is plain text. Ranges are byte offsets into the whole text handed in.
namespace tamsel_proto::markup {

// Half-open byte range; both ends on character boundaries.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;

    bool empty() const { return start == end; }
    friend bool operator==(const Range&, const Range&) = default;
};

struct ListItem {
    // Present for a numbered item, as written (0 to 9999).
    std::optional<std::uint32_t> number;
    Range range;

    friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct Block {
    // One or more consecutive plain lines, the line feeds between them included.
    struct Paragraph {
        Range range;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    // Each line's content after its `>` and one blank after it; a range may be empty.
    struct Quote {
        std::vector<Range> lines;
        friend bool operator==(const Quote&, const Quote&) = default;
    };
    // All numbered or all bulleted; numbers stay as written.
    struct List {
        std::vector<ListItem> items;
        friend bool operator==(const List&, const List&) = default;
    };
    struct Code {
        // ASCII-lower-cased; absent when the fence names no language.
        std::optional<std::string> language;
        Range range;
        friend bool operator==(const Code&, const Code&) = default;
    };

    std::variant<Paragraph, Quote, List, Code> value;

    friend bool operator==(const Block&, const Block&) = default;
};

// Splits a message text into blocks, in text order.
std::vector<Block> blocks(std::string_view text);

enum class Broadcast { Here, Channel, Everyone };

struct Mark {
    struct Bold {
        friend bool operator==(const Bold&, const Bold&) = default;
    };
    struct Italic {
        friend bool operator==(const Italic&, const Italic&) = default;
    };
    struct Strike {
        friend bool operator==(const Strike&, const Strike&) = default;
    };
    struct Code {
        friend bool operator==(const Code&, const Code&) = default;
    };
    struct Link {
        std::string url;
        friend bool operator==(const Link&, const Link&) = default;
    };
    struct User {
        ids::UserId id;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Broadcast {
        markup::Broadcast to;
        friend bool operator==(const Broadcast&, const Broadcast&) = default;
    };
    struct Group {
        ids::GroupId id;
        friend bool operator==(const Group&, const Group&) = default;
    };

    std::variant<Bold, Italic, Strike, Code, Link, User, Broadcast, Group> value;

    friend bool operator==(const Mark&, const Mark&) = default;
};

struct Span {
    Mark mark;
    // The whole form as written.
    Range outer;
    // The part shown as text; empty at the end of `outer` for forms that show none.
    Range inner;

    friend bool operator==(const Span&, const Span&) = default;
};

// Appends the inline forms found in `start`..`end` of `text` to `out`, in pre-order: a span
// comes before the spans inside it. Neighbour tests look at `text` outside the range.
// Linear in the length of the range, however the markup nests.
void scan(std::string_view text, std::size_t start, std::size_t end, std::vector<Span>& out);

struct Run {
    // Empty only for a form that shows no text of its own (a mention, a broadcast).
    std::string text;
    // Outermost first; exactly the form's own mark for an empty `text`.
    std::vector<Mark> marks;

    friend bool operator==(const Run&, const Run&) = default;
};

// The shown text of `text`, cut into pieces that carry the same marks.
std::vector<Run> flatten(std::string_view text);

// The name of a mentioned user, or nothing when the caller does not know the user.
using NameOf = std::function<std::optional<std::string>(const ids::UserId&)>;

// Plain text: runs joined, user mentions as "@" and the name ("@someone" when unknown),
// broadcasts as "@here", "@channel", "@everyone". `name_of` is called once per user mention,
// in text order.
std::string plain_inline(std::string_view stretch, const NameOf& name_of);

}  // namespace tamsel_proto::markup

// Arbitrary text through the markup readers and the search grammar. Every range they give must
// lie inside the text, in order; cutting a token out of the search text must leave a text no
// longer than before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel_proto/markup.hpp"
#include "tamsel_proto/search.hpp"

namespace {

namespace markup = tamsel_proto::markup;
namespace search = tamsel_proto::search;

// Aborts instead of using assert, so a broken rule stops the run in builds with NDEBUG as well.
void check(bool holds) {
    if (!holds) std::abort();
}

// An empty range passes, and so does one ending exactly at size, since end is exclusive.
void inside(const markup::Range& r, std::size_t size) {
    check(r.start <= r.end && r.end <= size);
}

// The position `at` carries over from block to block, so order is checked across the whole text
// and not just within one block.
void blocks(std::string_view text) {
    std::size_t at = 0;
    for (const auto& block : markup::blocks(text)) {
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                std::vector<markup::Range> ranges;
                // A quote is checked line by line and a list item by item; other blocks have a
                // single range.
                if constexpr (std::is_same_v<B, markup::Block::Quote>) {
                    ranges = b.lines;
                } else if constexpr (std::is_same_v<B, markup::Block::List>) {
                    for (const auto& item : b.items) ranges.push_back(item.range);
                } else {
                    ranges.push_back(b.range);
                }
                for (const auto& r : ranges) {
                    inside(r, text.size());
                    // Ranges may touch or leave gaps but not overlap: after 0-4, 4-9 passes and
                    // 3-9 aborts.
                    check(r.start >= at);
                    at = r.end;
                }
            },
            block.value);
    }
}

void spans(std::string_view text) {
    std::vector<markup::Span> out;
    markup::scan(text, 0, text.size(), out);
    std::size_t last_start = 0;
    for (const auto& span : out) {
        inside(span.outer, text.size());
        inside(span.inner, text.size());
        check(span.outer.start <= span.inner.start && span.inner.end <= span.outer.end);
        // Pre-order: each span starts no earlier than the one before it.
        check(span.outer.start >= last_start);
        // Only starts are compared, because spans may nest: 2-5 after 0-10 is in order although it
        // ends earlier.
        last_start = span.outer.start;
    }
    for (const auto& run : markup::flatten(text)) {
        if (run.text.empty()) check(run.marks.size() == 1);
        check(run.text.size() <= text.size());
    }
}

void query(std::string_view text) {
    std::size_t at = 0;
    for (const auto& token : search::tokens(text)) {
        check(token.start <= token.end && token.end <= text.size());
        check(token.start >= at);
        at = token.end;
        // Each cut is made from the original text, so the token offsets stay valid.
        check(search::without(text, token.start, token.end).size() <= text.size());
    }
    const auto parsed = search::Query::parse(text);
    const auto words = parsed.highlights();
    // The strict comparison demands sorted words without duplicates; starting at 1 skips lists of
    // zero or one word.
    for (std::size_t i = 1; i < words.size(); ++i) check(words[i - 1] < words[i]);
    // Parsing must be repeatable: the same text gives an equal query.
    check(search::Query::parse(text) == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    blocks(text);
    spans(text);
    query(text);
    return 0;
}

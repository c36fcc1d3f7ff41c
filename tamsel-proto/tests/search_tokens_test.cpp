/*
 * Pins how search text is cut into tokens, and how dates and file kinds are parsed from filter
 * values. The `describe` overloads turn a token, with its nested filter and day, into one short
 * line ending in its byte range, so a table can list expected tokens as plain strings. Both token
 * tests run their rows through `tokens` and compare the whole list, which makes a missing, extra
 * or reordered token fail. The ranges are byte offsets with an exclusive end.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tamsel_proto/search.hpp"

namespace search_tokens_test {

namespace {

namespace s = tamsel_proto::search;

// Dates come out without zero padding, so 2024-03-07 is expected as "2024-3-7" in the tables.
std::string describe(const s::Day& d) {
    if (std::holds_alternative<s::Day::Today>(d.value)) return "today";
    if (std::holds_alternative<s::Day::Yesterday>(d.value)) return "yesterday";
    const auto& date = std::get<s::Day::Date>(d.value);
    return fmt::format("{}-{}-{}", date.year, date.month, date.day);
}

std::string describe(const s::Filter& f) {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            // The alternatives are told apart at compile time because each branch uses members
            // that the other types need not have.
            if constexpr (std::is_same_v<V, s::Filter::From>) {
                if (const auto* n = std::get_if<s::Who::Name>(&v.who.value))
                    return "from " + n->name;
                return "from me";
            } else if constexpr (std::is_same_v<V, s::Filter::In>) {
                if (const auto* c = std::get_if<s::InFilter::Channel>(&v.where.value)) {
                    return "in #" + c->name;
                }
                return "in @" + std::get<s::InFilter::Person>(v.where.value).name;
            } else if constexpr (std::is_same_v<V, s::Filter::Has>) {
                // The kind is printed as its enum number, as is the file kind below. Expected
                // strings such as "has 2" or "type 6" therefore depend on the order of the
                // enumerators and change if one is inserted before them.
                return fmt::format("has {}", static_cast<int>(v.kind));
            } else if constexpr (std::is_same_v<V, s::Filter::Type>) {
                return fmt::format("type {}", static_cast<int>(v.kind.value));
            } else if constexpr (std::is_same_v<V, s::Filter::Before>) {
                return "before " + describe(v.day);
            } else if constexpr (std::is_same_v<V, s::Filter::After>) {
                return "after " + describe(v.day);
            } else if constexpr (std::is_same_v<V, s::Filter::On>) {
                return "on " + describe(v.day);
            } else {
                // Reached by whatever type is not named above, so a newly added filter would print
                // as "threads" until it gets its own branch.
                return "threads";
            }
        },
        f.value);
}

// Tries each kind of token in turn and adds the range to whichever fits. Filters appear without
// quotes, as the text of their own overload.
std::string describe(const s::Token& t) {
    std::string range = fmt::format(" {}-{}", t.start, t.end);
    if (const auto* w = std::get_if<s::Token::Word>(&t.value))
        return "word '" + w->text + "'" + range;
    if (const auto* p = std::get_if<s::Token::Phrase>(&t.value)) {
        return "phrase '" + p->text + "'" + range;
    }
    if (const auto* e = std::get_if<s::Token::Exclude>(&t.value)) {
        return "exclude '" + e->text + "'" + range;
    }
    if (const auto* f = std::get_if<s::Token::Filter>(&t.value)) return describe(f->filter) + range;
    // Has to stay last: `std::get` throws if the token holds another alternative, and the checks
    // above have ruled the others out.
    const auto& u = std::get<s::Token::Unparsed>(t.value);
    return "unparsed " + u.key + " '" + u.value + "'" + range;
}

struct Case {
    std::string text;
    std::vector<std::string> tokens;
};

TEST(Tokens, WordsAndPhrases) {
    // A phrase's range includes its quotes, so "big plan" covers 0-10, but its text is trimmed.
    // Empty and blank phrases give no token, and an unclosed quote runs to the end of the text. A
    // quote inside a word is an ordinary character, while a closing quote ends the phrase even
    // without a space. After a leading minus the rest is kept as it is, so `-from:ana` excludes
    // text instead of filtering. The no-break space is two bytes wide, which puts `b` at 3.
    const std::vector<Case> cases = {
        Case{"", {}},
        Case{" \t\xC2\xA0", {}},
        Case{"\"big plan\" budget", {"phrase 'big plan' 0-10", "word 'budget' 11-17"}},
        Case{"\"\" \"  \" x", {"word 'x' 8-9"}},
        Case{"say \"hi", {"word 'say' 0-3", "phrase 'hi' 4-7"}},
        Case{"\" Big \"plan", {"phrase 'Big' 0-7", "word 'plan' 7-11"}},
        Case{"a\"b\" c", {"word 'a\"b\"' 0-4", "word 'c' 5-6"}},
        Case{"- -budget -from:ana",
             {"word '-' 0-1", "exclude 'budget' 2-9", "exclude 'from:ana' 10-19"}},
        Case{":x note:x IN:General", {"word ':x' 0-2", "word 'note:x' 3-9", "in #general 10-20"}},
        Case{"a\xC2\xA0"
             "b\xE3\x80\x80"
             "c",
             {"word 'a' 0-1", "word 'b' 3-4", "word 'c' 7-8"}}};
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& t : s::tokens(c.text)) got.push_back(describe(t));
        EXPECT_EQ(got, c.tokens) << "text: " << c.text;
    }
}

TEST(Tokens, Filters) {
    // Keys and known values ignore case, and a value that does not parse is kept as typed in an
    // unparsed token. `from:` removes one leading @, giving "@ana" for `@@ana`, whereas `in:`
    // removes them all. Only the first colon separates key and value, so `in:a:b` names the
    // channel "a:b". "FROM:ÉMILE" ends at 11 because É takes two bytes.
    const std::vector<Case> cases = {
        Case{"in: in:# has:Foo",
             {"unparsed in '' 0-3", "unparsed in '#' 4-8", "unparsed has 'Foo' 9-16"}},
        Case{"from:Me from:@ME from:@@ana from:Ana from:@",
             {"from me 0-7", "from me 8-16", "from @ana 17-27", "from ana 28-36",
              "unparsed from '@' 37-43"}},
        Case{"in:@@ben in:@Ben in:@ in:@@ in:#Design in:a:b",
             {"in @ben 0-8", "in @ben 9-16", "unparsed in '@' 17-21", "unparsed in '@@' 22-27",
              "in #design 28-38", "in #a:b 39-45"}},
        Case{"FROM:\xC3\x89MILE", {"from \xC3\xA9mile 0-11"}},
        Case{"is:Threads is:thread is:thread-only",
             {"threads 0-10", "threads 11-20", "unparsed is 'thread-only' 21-35"}},
        Case{"has:files has:Photos has:URL has:reactions",
             {"has 0 0-9", "has 1 10-20", "has 2 21-28", "has 3 29-42"}},
        Case{"type:slide type:Slides type:pdfs",
             {"unparsed type 'slide' 0-10", "type 6 11-22", "type 3 23-32"}},
        Case{"on:2024-02-30 after:Yesterday before:today",
             {"on 2024-2-30 0-13", "after yesterday 14-29", "before today 30-42"}},
        Case{"on:1969-12-31 on:2024-13-01 on:2024-00-10 on:2024-1-1- on:2024-1",
             {"unparsed on '1969-12-31' 0-13", "unparsed on '2024-13-01' 14-27",
              "unparsed on '2024-00-10' 28-41", "unparsed on '2024-1-1-' 42-54",
              "unparsed on '2024-1' 55-64"}}};
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& t : s::tokens(c.text)) got.push_back(describe(t));
        EXPECT_EQ(got, c.tokens) << "text: " << c.text;
    }
}

TEST(Day, Parse) {
    struct Row {
        std::string value;
        std::string day;  // empty for none
    };
    // Either separator works, even mixed, and each number may have one plus sign and leading
    // zeros. Years run from 1970 to 9999 and days from 1 to 31 whatever the month, so 2023-02-31
    // passes. The huge numbers, 2^32 and 2^31, check that overflow gives no day instead of a
    // wrapped one. "Today" fails here although `after:Yesterday` works as a filter, so letter case
    // must be folded before this call.
    const std::vector<Row> rows = {
        {"today", "today"},
        {"yesterday", "yesterday"},
        {"Today", ""},
        {"2024-03-07", "2024-3-7"},
        {"2024/3/7", "2024-3-7"},
        {"+2024-+3-+7", "2024-3-7"},
        {"2024/03-07", "2024-3-7"},
        {"0000002024-000003-7", "2024-3-7"},
        {"1970-1-1", "1970-1-1"},
        {"9999-12-31", "9999-12-31"},
        {"10000-1-1", ""},
        {"2023-02-31", "2023-2-31"},
        {"2024-1-32", ""},
        {"2024-1-0", ""},
        {"2024--1", ""},
        {"2024-+-1", ""},
        {"2024-++1-1", ""},
        {"2024-1-1x", ""},
        {"2024-4294967296-1", ""},
        {"2147483648-1-1", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        auto day = s::Day::parse(row.value);
        // An empty string can stand for no day because `describe` always returns some text.
        EXPECT_EQ(day ? describe(*day) : std::string(), row.day) << row.value;
    }
}

// Several names lead to one kind, but only exact lower-case ones: "PDF" and the singular "slide"
// are refused. "other" can be asked for by name, which differs from an unknown value, for which
// there is no result.
TEST(FileKind, ParseValues) {
    EXPECT_EQ(s::FileKind::parse("presentations"), s::FileKind(s::FileKind::Slides));
    EXPECT_EQ(s::FileKind::parse("music"), s::FileKind(s::FileKind::Audio));
    EXPECT_EQ(s::FileKind::parse("other"), s::FileKind(s::FileKind::Other));
    EXPECT_EQ(s::FileKind::parse("slide"), std::nullopt);
    EXPECT_EQ(s::FileKind::parse("PDF"), std::nullopt);
    EXPECT_EQ(s::FileKind::parse(""), std::nullopt);
}

}  // namespace

}  // namespace search_tokens_test

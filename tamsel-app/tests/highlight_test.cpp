// The code highlighter: profiles by tag, and the scan's tokens for each profile's own cases.

#include <gtest/gtest.h>

#include "ui/markup/highlight.hpp"

namespace highlight_test {

namespace {

namespace hl = tamsel::ui::highlight;
using hl::Kind;

using Marked = std::vector<std::pair<std::string, Kind>>;

Marked marked(std::string_view code, std::string_view tag) {
    Marked out;
    std::size_t last = 0;
    for (const auto& t : hl::tokens(code, hl::profile(tag))) {
        EXPECT_LE(last, t.start) << "tokens overlap or go back in " << code;
        EXPECT_LT(t.start, t.end);
        last = t.end;
        out.emplace_back(std::string(code.substr(t.start, t.end - t.start)), t.kind);
    }
    return out;
}

TEST(Highlight, ProfilesByTag) {
    struct Case {
        std::string_view tag;
        std::size_t keywords;
        std::string_view first;
        hl::Comments comments;
        bool sql, json, rust;
    };
    const Case cases[] = {
        {"rs", 42, "as", hl::Comments::Slashes, false, false, true},
        {"tsx", 49, "async", hl::Comments::Slashes, false, false, false},
        {"golang", 26, "break", hl::Comments::Slashes, false, false, false},
        {"swift", 38, "actor", hl::Comments::Slashes, false, false, false},
        {"python", 36, "and", hl::Comments::Hash, false, false, false},
        {"console", 17, "case", hl::Comments::Hash, false, false, false},
        {"sqlite", 60, "add", hl::Comments::Sql, true, false, false},
        {"jsonc", 3, "true", hl::Comments::None, false, true, false},
        {"c++", 32, "async", hl::Comments::Slashes, false, false, false},
        {"dockerfile", 32, "async", hl::Comments::Hash, false, false, false},
        {"cobol", 32, "async", hl::Comments::Mixed, false, false, false},
        {"", 32, "async", hl::Comments::Mixed, false, false, false},
        // Tags arrive lower-cased; a capitalised one is unknown here.
        {"Rust", 32, "async", hl::Comments::Mixed, false, false, false},
    };
    for (const auto& c : cases) {
        const auto p = hl::profile(c.tag);
        EXPECT_EQ(p.keywords.size(), c.keywords) << c.tag;
        EXPECT_EQ(p.keywords.front(), c.first) << c.tag;
        EXPECT_EQ(p.comments, c.comments) << c.tag;
        EXPECT_EQ(std::tuple(p.sql, p.json, p.rust), std::tuple(c.sql, c.json, c.rust)) << c.tag;
    }
    EXPECT_EQ(hl::KEYWORDS[302], "Err");
    EXPECT_EQ(hl::KEYWORDS[261], "as");
}

TEST(Highlight, TokensPerProfile) {
    struct Case {
        std::string_view tag;
        std::string_view code;
        Marked tokens;
    };
    const Case cases[] = {
        // Lifetimes are not strings, character literals are; macros and calls are functions.
        {"rust",
         "fn main<'a>(s: &'a str) { let c = 'x'; let n = '\\n'; println!(\"hi\"); Some(None) }",
         {{"fn", Kind::Keyword},
          {"main", Kind::Function},
          {"let", Kind::Keyword},
          {"'x'", Kind::String},
          {"let", Kind::Keyword},
          {"'\\n'", Kind::String},
          {"println", Kind::Function},
          {"\"hi\"", Kind::String},
          {"Some", Kind::Keyword},
          {"None", Kind::Keyword}}},
        // A docstring over lines is one string; "#" after a space is a comment, after a letter
        // it is not.
        {"python",
         "def f():\n    \"\"\"doc\n    more\"\"\"\n    x = 1  # note\n    y#z\n",
         {{"def", Kind::Keyword},
          {"f", Kind::Function},
          {"\"\"\"doc\n    more\"\"\"", Kind::String},
          {"1", Kind::Number},
          {"# note", Kind::Comment}}},
        // Without a tag: "#" first on its line is a comment, after code it is not; "//" and
        // "/*" anywhere.
        {"",
         "  # title\nx = 1 # not\ny // c\n/* b */ z",
         {{"# title", Kind::Comment},
          {"1", Kind::Number},
          {"// c", Kind::Comment},
          {"/* b */", Kind::Comment}}},
        // Keywords in any case, no type names, "--" comments, backticks are plain.
        {"sql",
         "SELECT name FROM Users -- all\nwhere `x` Is NULL",
         {{"SELECT", Kind::Keyword},
          {"FROM", Kind::Keyword},
          {"-- all", Kind::Comment},
          {"where", Kind::Keyword},
          {"Is", Kind::Keyword},
          {"NULL", Kind::Keyword}}},
        // Keys before ":", string values, literals; single quotes open nothing.
        {"json",
         "{\"key\" : \"value\", \"n\": 1.5, \"t\": true, 'x': null}",
         {{"\"key\"", Kind::Type},
          {"\"value\"", Kind::String},
          {"\"n\"", Kind::Type},
          {"1.5", Kind::Number},
          {"\"t\"", Kind::Type},
          {"true", Kind::Keyword},
          {"null", Kind::Keyword}}},
        // An unclosed string ends with its line; the next line is scanned as usual.
        {"", "s = \"open\nlet x", {{"\"open", Kind::String}, {"let", Kind::Keyword}}},
        // Capitals only are no type; a letter with digits is one word; Unicode capitals count.
        {"c",
         "HTTP Foo x1 9 \xC3\x9C"
         "ber 0x1F_u8",
         {{"Foo", Kind::Type},
          {"9", Kind::Number},
          {"\xC3\x9C"
           "ber",
           Kind::Type},
          {"0x1F_u8", Kind::Number}}},
        // After fn, def or function the next word is a function unless it is a keyword.
        {"js",
         "function go\nfunction if",
         {{"function", Kind::Keyword},
          {"go", Kind::Function},
          {"function", Kind::Keyword},
          {"if", Kind::Keyword}}},
        // A backtick string spans lines; a block comment without its end runs to the end.
        {"ts", "`a\nb` /* open", {{"`a\nb`", Kind::String}, {"/* open", Kind::Comment}}},
        {"sh",
         "#!/bin/sh\necho $HOME#x # done",
         {{"#!/bin/sh", Kind::Comment}, {"# done", Kind::Comment}}},
        {"go", "x := \"a\\\"b\" // c", {{"\"a\\\"b\"", Kind::String}, {"// c", Kind::Comment}}},
    };
    for (const auto& c : cases) EXPECT_EQ(marked(c.code, c.tag), c.tokens) << c.code;
}

TEST(Highlight, BadInputStaysLinear) {
    // Ill-formed UTF-8, lone quotes and five thousand lines under an unknown tag.
    EXPECT_EQ(marked("\xFF\xFE \"\xC3", "zz"), (Marked{{"\"\xC3", Kind::String}}));
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "let value_" + std::to_string(i) + " = call(\"x\") # c\n";
    const auto tokens = hl::tokens(big, hl::profile("klingon"));
    EXPECT_EQ(tokens.size(), 5000u * 3);
}

}  // namespace

}  // namespace highlight_test

/*
 * Checks two ways of rendering inline markup: flatten, which yields runs of visible text with
 * their marks, and plain_inline, which yields a single string and asks a callback for the names of
 * mentioned users. Both have a table of texts with expected results. The last test records the ids
 * the callback is asked for, and so fixes their number and order.
 */
#include <map>

#include <gtest/gtest.h>

#include "markup_describe.hpp"
#include "tamsel_proto/markup.hpp"

namespace markup_runs_test {

namespace {

using markup_describe::describe_all;
namespace m = tamsel_proto::markup;
using tamsel_proto::ids::UserId;

const std::string kU = "0190f3c2-7e1a-7c3b-9d2e-1a2b3c4d5e6f";
// Not in the `people` map below, so its mention reads @someone even where Ana is known.
const std::string kV = "0190f3c2-7e1a-7c3b-9d2e-000000000002";
const std::string kMention = "<@" + kU + ">";

struct Case {
    std::string text;
    std::vector<std::string> runs;
};

TEST(Flatten, Table) {
    // Marks stand from the outermost inwards, so the b in "**a *b* c**" is bold,italic. Two equal
    // mentions in a row stay two runs, while two links with the same address join into one.
    const std::vector<Case> cases = {
        Case{"", {}},
        Case{"a **b** c", {"'a '", "'b' bold", "' c'"}},
        Case{"**a *b* c**", {"'a ' bold", "'b' bold,italic", "' c' bold"}},
        Case{"[label](http://x)", {"'label' link(http://x)"}},
        Case{"<http://x> go http://y",
             {"'http://x' link(http://x)", "' go '", "'http://y' link(http://y)"}},
        Case{"[a](http://x)[b](http://x)", {"'ab' link(http://x)"}},
        Case{"[a](http://x)[b](http://y)", {"'a' link(http://x)", "'b' link(http://y)"}},
        Case{"[**a** b](http://x)", {"'a' link(http://x),bold", "' b' link(http://x)"}},
        Case{"**" + kMention + "**", {"'' user(" + kU + ")"}},
        Case{kMention + kMention, {"'' user(" + kU + ")", "'' user(" + kU + ")"}},
        Case{"*a*" + kMention + "*b*", {"'a' italic", "'' user(" + kU + ")", "'b' italic"}},
        Case{"`*a*`", {"'*a*' code"}},
        Case{"<!group:" + kU + "|design>", {"'design' group(" + kU + ")"}},
        Case{"<!group:" + kU + ">", {"'' group(" + kU + ")"}},
        Case{"x\ny", {"'x\ny'"}}};
    for (const Case& c : cases)
        EXPECT_EQ(describe_all(m::flatten(c.text)), c.runs) << "text: " << c.text;
}

// An empty optional means the name is unknown and gives "@someone". An empty string counts as a
// name and leaves a bare "@", as the last test shows.
std::optional<std::string> nobody(const UserId&) {
    return std::nullopt;
}

TEST(PlainInline, WritesMentionsOut) {
    std::map<UserId, std::string> people{{*UserId::parse(kU), "Ana"}};
    auto known = [&](const UserId& id) -> std::optional<std::string> {
        auto it = people.find(id);
        if (it == people.end()) return std::nullopt;
        return it->second;
    };
    struct Row {
        std::string text;
        std::string with_ana;
        std::string with_nobody;
    };
    // Labels stay and addresses behind them go. A group without a label leaves nothing, hence the
    // blank at the end of "design and ". Block signs such as '>' and '-' remain in the text.
    const std::vector<Row> rows = {
        {"", "", ""},
        {"one\ntwo", "one\ntwo", "one\ntwo"},
        {"hi " + kMention, "hi @Ana", "hi @someone"},
        {"**" + kMention + "**!", "@Ana!", "@someone!"},
        {"<@" + kV + ">", "@someone", "@someone"},
        {"<!here> <!channel> <!everyone>", "@here @channel @everyone", "@here @channel @everyone"},
        {"<!group:" + kU + "|design> and <!group:" + kU + ">", "design and ", "design and "},
        {"**a** `b` ~c~ [d](http://x) <http://y>", "a b c d http://y", "a b c d http://y"},
        {"> quoted\n- item", "> quoted\n- item", "> quoted\n- item"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(m::plain_inline(row.text, known), row.with_ana) << row.text;
        EXPECT_EQ(m::plain_inline(row.text, nobody), row.with_nobody) << row.text;
    }
}

TEST(PlainInline, AsksOncePerMentionInOrder) {
    std::vector<std::string> asked;
    auto record = [&](const UserId& id) -> std::optional<std::string> {
        asked.push_back(id.to_string());
        return std::string();
    };
    // kU is mentioned twice and has to be asked for twice: an answer is not kept for the next
    // mention.
    std::string text = kMention + " <!here> <@" + kV + "> " + kMention;
    EXPECT_EQ(m::plain_inline(text, record), "@ @here @ @");
    EXPECT_EQ(asked, (std::vector<std::string>{kU, kV, kU}));

    // Without this the ids of the first call would still be there when the list is checked for
    // emptiness. Broadcasts name no user, so they must not reach the callback.
    asked.clear();
    EXPECT_EQ(m::plain_inline("<!here> <!channel> <!everyone>", record),
              "@here @channel @everyone");
    EXPECT_TRUE(asked.empty());
}

}  // namespace

}  // namespace markup_runs_test

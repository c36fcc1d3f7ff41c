/*
 * Checks how a text is split into blocks, through one table. Each row's text goes to the block
 * splitter, describe_all turns the result into short strings, and these are compared with the
 * row's expected list. The numbers in the strings are byte offsets with the end excluded, so
 * "one\ntwo\n\nthree" gives 0-7 and 9-14. A row that fails prints its text and the loop goes on.
 */
#include <gtest/gtest.h>

#include "markup_describe.hpp"
#include "tamsel_proto/markup.hpp"

namespace markup_blocks_test {

namespace {

using markup_describe::describe_all;
using tamsel_proto::markup::blocks;

struct Case {
    std::string text;
    std::vector<std::string> blocks;
};

// As a language tag these letters are expected to be refused: the row that uses them wants no
// language and keeps them as content, 3-26 being the letters, the line feed and the x.
const std::string k21Letters(21, 'a');

TEST(Blocks, Table) {
    const std::vector<Case> cases = {
        Case{"", {}}, Case{" \t\n \xC2\xA0", {}},
        Case{"one\ntwo\n\nthree", {"paragraph 0-7", "paragraph 9-14"}},
        Case{"> one\n>two\nplain", {"quote 2-5 7-10", "paragraph 11-16"}},
        Case{">\n> ", {"quote 1-1 4-4"}},
        Case{"1. a\n2) b\n- c", {"list 1:3-4 2:8-9", "list -:12-13"}},
        Case{"3. a\n1. b", {"list 3:3-4 1:8-9"}}, Case{"00. a", {"list 0:4-5"}},
        Case{"- a\n\n* b", {"list -:2-3", "list -:7-8"}}, Case{"\xE2\x80\xA2 item", {"list -:4-8"}},
        Case{"- a\nplain", {"list -:2-3", "paragraph 4-9"}},
        // Markers without text after them, five digits and an indent make plain lines.
        Case{"- \n1. \n12345. a\n >x\n1.a", {"paragraph 0-23"}}, Case{"-  ", {"list -:2-3"}},
        Case{"see ```x``` here", {"paragraph 0-4", "code - 7-8", "paragraph 11-16"}},
        Case{"```SQL\nselect 1\n```", {"code sql 7-15"}},
        Case{"```F#\nlet x\n```", {"code f# 6-11"}}, Case{"``` c++ \nx```", {"code c++ 9-10"}},
        Case{"```two words\nx```", {"code - 3-14"}},
        Case{"```" + k21Letters + "\nx```", {"code - 3-26"}}, Case{"```\n\n```", {}},
        Case{"```sql\n```", {}}, Case{"```\nword", {"code - 4-8"}},
        Case{"```\nx\n\n```", {"code - 4-5"}}, Case{"``````a", {"paragraph 6-7"}},
        Case{"````x```", {"code - 3-5"}},
        Case{"a\n```x```\nb", {"paragraph 0-1", "code - 5-6", "paragraph 10-11"}},
        Case{"a\r\nb", {"paragraph 0-4"}}, Case{"a\n\r\nb", {"paragraph 0-1", "paragraph 4-5"}}};
    for (const Case& c : cases)
        EXPECT_EQ(describe_all(blocks(c.text)), c.blocks) << "text: " << c.text;
}

}  // namespace

}  // namespace markup_blocks_test

/*
 * Pins the text form, parsing, ordering, hashing and minting of the UUID-based id types. Parsing
 * and printing are checked against one sample, given as bytes and as text. Minting keeps state
 * between calls, so the order in which tests mint ids matters.
 */
#include <algorithm>
#include <set>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "tamsel_proto/ids.hpp"

namespace ids_test {

namespace {

using namespace tamsel_proto::ids;

constexpr std::string_view kText = "0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6";

UuidBytes sample() {
    return {0x01, 0x90, 0xf3, 0xc2, 0x7b, 0x1a, 0x7c, 0x3e,
            0x9f, 0x00, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
}

TEST(Ids, TextFormIsHyphenatedLowerCase) {
    EXPECT_EQ(UserId(sample()).to_string(), kText);
    EXPECT_EQ(ChannelId().to_string(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(GroupId(sample()).debug(), "GroupId(0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6)");
}

TEST(Ids, ParsesEveryTextForm) {
    for (std::string_view text : {
             std::string_view("0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6"),
             std::string_view("0190F3C2-7B1A-7C3E-9F00-A1B2C3D4E5F6"),
             std::string_view("0190f3c27b1a7c3e9f00a1b2c3d4e5f6"),
             std::string_view("{0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6}"),
             std::string_view("urn:uuid:0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6"),
             std::string_view("URN:UUID:0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6"),
         }) {
        // Upper case, missing hyphens, braces and the urn prefix are accepted on input but not
        // kept: printing gives the plain form again.
        auto r = UserId::parse(text);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_EQ(r->to_string(), kText) << text;
    }
}

TEST(Ids, ParseFailuresGiveTheirReason) {
    struct Case {
        std::string_view text;
        std::string_view reason;
    };
    // Character offsets count from 0 over the whole input, brace included, so the same last digit
    // is at 35 bare and at 36 in braces. Groups count from 0 too. The é takes two bytes in UTF-8
    // but is reported as one character.
    for (const auto& c : {
             Case{"", "invalid length: found 0"},
             Case{"abc", "invalid length: found 3"},
             Case{"0190f3c27b1a7c3e9f00a1b2c3d4e5f", "invalid length: found 31"},
             Case{std::string_view("0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6-0123456789"),
                  "invalid length: found 47"},
             Case{"0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5fg", "invalid character: found `g` at 35"},
             Case{"{0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5fx}", "invalid character: found `x` at 36"},
             Case{"0190f3c2-7b1a-7c3e-9f00a1b2c3d4e5f6",
                  "invalid group count: expected 5, found 4"},
             Case{"0190f3c-27b1a-7c3e-9f00-a1b2c3d4e5f6",
                  "invalid group length in group 0: expected 8, found 7"},
             Case{"0190f3c2-7b1a7-c3e-9f00-a1b2c3d4e5f6",
                  "invalid group length in group 1: expected 4, found 5"},
             Case{"0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f",
                  "invalid group length in group 4: expected 12, found 11"},
             Case{"0190f3c2-7b1a-7c3e-9f00-a1b2c3d4é5f6", "invalid character: found `é` at 32"},
         }) {
        auto r = UserId::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.reason) << c.text;
    }
}

TEST(Ids, OrderIsByBytesAndHashUsesAllBytes) {
    UuidBytes a{}, b{};
    a[0] = 0x7f;
    a[15] = 0xff;
    b[0] = 0x80;
    // The first byte decides although a ends in ff. It also needs an unsigned comparison, as 0x80
    // taken as a signed byte would sort below 0x7f.
    EXPECT_LT(UserId(a), UserId(b));
    std::unordered_set<UserId> seen;
    for (int i = 0; i < 16; ++i) {
        UuidBytes v{};
        v[i] = 1;
        seen.insert(UserId(v));
    }
    EXPECT_EQ(seen.size(), 16u);
    UuidBytes last{};
    last[15] = 1;
    // A set keeps unequal ids apart even when their hashes collide, so the hash itself is compared
    // here, for ids that differ in the last byte.
    EXPECT_NE(std::hash<UserId>{}(UserId(last)), std::hash<UserId>{}(UserId()));
}

TEST(Ids, MintedIdIsVersion7WithTheTimeInFront) {
    // The 48-bit millisecond time fills the first twelve hex digits. Index 14 holds the version
    // and index 19 the variant, whose top bits 10 allow 8, 9, a or b. Minting with a later time
    // earlier in the same process would break the prefix checks.
    auto id = mint_client_msg_id_at(0x0190f3c27b1a);
    auto text = id.to_string();
    EXPECT_EQ(text.substr(0, 8), "0190f3c2");
    EXPECT_EQ(text.substr(9, 4), "7b1a");
    EXPECT_EQ(text[14], '7');
    EXPECT_TRUE(std::string_view("89ab").find(text[19]) != std::string_view::npos) << text;
}

TEST(Ids, MintedIdsIncreaseAcrossThreadsAndWhenTheClockStepsBack) {
    auto first = mint_client_msg_id_at(2'000'000'000'000);
    // One second earlier than the first call, yet the new id must still sort after it.
    auto second = mint_client_msg_id_at(1'999'999'999'000);
    EXPECT_LT(first, second);

    // Sized before the threads start, so the references they capture stay valid, and each thread
    // appends to its own vector without a lock.
    std::vector<std::vector<ClientMsgId>> per_thread(4);
    std::vector<std::thread> threads;
    for (auto& out : per_thread) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 2000; ++i) out.push_back(mint_client_msg_id());
        });
    }
    for (auto& t : threads) t.join();
    std::set<ClientMsgId> all;
    for (const auto& out : per_thread) {
        EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
        // Sorted order alone would allow equal neighbours; both checks together mean strictly
        // increasing.
        EXPECT_TRUE(std::adjacent_find(out.begin(), out.end()) == out.end());
        all.insert(out.begin(), out.end());
    }
    // 4 threads times 2000 ids: a smaller set would mean that two threads got the same id.
    EXPECT_EQ(all.size(), 8000u);
}

}  // namespace

}  // namespace ids_test

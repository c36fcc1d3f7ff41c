/*
 * Checks how set_page joins a page of messages to a channel's window, and how release_window
 * shrinks that window again. The edge passed with the page decides the merge: Replace swaps the
 * confirmed messages, Older adds in front and Newer adds at the back. The tests build a Store
 * through the fixture, put flags, unsent entries or held events into the window, make one call,
 * and then read back the entries, the flags and applied_seq. Much of it turns on comparing the
 * page's as_of_seq with the window's applied_seq, which tells whether the page can stand for the
 * live end.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace store_paging_test {

namespace {

using namespace store_testing;
using tamsel_proto::rpc::MessagePage;
using D = Delivery;
using Shape = std::vector<std::pair<unsigned, Delivery>>;

// Messages first..last, message n at seq n.
MessagePage page(unsigned first, unsigned last, std::int64_t as_of_seq, bool before = false,
                 bool after = false) {
    MessagePage p;
    for (unsigned n = first; n <= last; ++n) p.messages.push_back(message(n, n));
    p.has_more_before = before;
    p.has_more_after = after;
    p.as_of_seq = as_of_seq;
    return p;
}

// Both ends are included, so range(7, 12) has six numbers; a first above last gives an empty list.
std::vector<unsigned> range(unsigned first, unsigned last) {
    std::vector<unsigned> out;
    for (unsigned n = first; n <= last; ++n) out.push_back(n);
    return out;
}

// The page's message 22 carries client id 901, so it is the confirmed copy of the pending entry
// 901 and takes its place. The failed 902 has no such copy and stays behind the page, while the
// old confirmed message 1 goes because the page replaces it.
TEST(ReplacingPage, KeepsUnsentMessagesWithoutAConfirmedCopy) {
    Store s;
    s.open_window(kChan);
    auto& w = s.windows[kChan];
    w.entries = {sent(1, 1), pending(901), pending(902, D::Failed)};
    auto p = page(20, 21, 21, true);
    p.messages.push_back(with_client_id(message(22, 22, kMe), 901));
    s.set_page(kChan, p, PageEdge::Replace);
    EXPECT_EQ(shape(w.entries),
              (Shape{{20, D::Sent}, {21, D::Sent}, {22, D::Sent}, {902, D::Failed}}));
    EXPECT_TRUE(w.has_more_before);
    EXPECT_FALSE(w.has_more_after);
}

// The page stands at 20, so the held event 18 is already covered and is dropped. Events 21, 22 and
// 23 follow without a hole and are applied at once, which moves applied_seq to 23. Event 24 is
// missing, so 25 goes on waiting in pending.
TEST(ReplacingPage, StartsFromThePagePositionAndDrainsWhatFollows) {
    Store s;
    s.me = person(kMe);
    s.open_window(kChan);
    auto& w = s.windows[kChan];
    w.loading_before = w.loading_after = true;
    w.unseen_newer = 4;
    w.generation = 2;
    for (unsigned seq : {18u, 21u, 22u, 25u}) w.pending.emplace(seq, created(message(seq, seq)));
    // This held event confirms the unsent entry 903. When it drains it must take that entry's
    // place, so the expected numbers end in 23 with no 903 after it.
    s.windows[kChan].pending.emplace(23, created(with_client_id(message(23, 23, kMe), 903)));
    w.entries = {pending(903)};

    s.set_page(kChan, page(19, 20, 20), PageEdge::Replace);
    EXPECT_TRUE(w.loaded);
    // A replacing page raises the generation, here from 2 to 3, and clears both loading flags and
    // the count of unseen messages.
    EXPECT_EQ(w.generation, 3u);
    EXPECT_EQ(w.unseen_newer, 0u);
    EXPECT_FALSE(w.loading_before || w.loading_after);
    EXPECT_EQ(w.applied_seq, 23);
    EXPECT_EQ(numbers(w.entries), (std::vector<unsigned>{19, 20, 21, 22, 23}));
    ASSERT_EQ(w.pending.size(), 1u);
    EXPECT_EQ(w.pending.begin()->first, 25);
}

// A page for a channel with no window creates one whatever its edge, but the Replace page is the
// one that marks it loaded. The Older page leaves its three entries in a window that still counts
// as not loaded.
TEST(ReplacingPage, ForAChannelWithoutWindowMakesOne) {
    Store s;
    s.set_page(kChan, page(1, 3, 3), PageEdge::Replace);
    EXPECT_TRUE(s.windows.at(kChan).loaded);
    s.set_page(channel(2), page(1, 3, 3), PageEdge::Older);
    EXPECT_FALSE(s.windows.at(channel(2)).loaded);
    EXPECT_EQ(s.windows.at(channel(2)).entries.size(), 3u);
}

// Messages 10 and 11 are in both the window and the page and must appear once. The page also
// brings the new has_more_before and ends the loading_before state, while applied_seq stays where
// it was.
TEST(OlderPage, AddsOnlyNewMessagesInFront) {
    auto s = with_window(30, run(10, 12));
    auto& w = s.windows[kChan];
    w.loading_before = true;
    w.has_more_before = true;
    s.set_page(kChan, page(7, 11, 30, false), PageEdge::Older);
    EXPECT_EQ(numbers(w.entries), range(7, 12));
    EXPECT_FALSE(w.loading_before);
    EXPECT_FALSE(w.has_more_before);
    EXPECT_EQ(w.applied_seq, 30);
}

// The window's 550 messages and the page's 60 make 610 confirmed ones, ten over the cap of 600. An
// older page drops from the newest end, so 601 to 610 go and has_more_after turns true. The unsent
// entry doesn't count towards the cap, which is why 601 entries remain.
TEST(OlderPage, OverTheCapGivesUpTheNewestConfirmedMessages) {
    auto s = with_window(700, run(61, 610));
    auto& w = s.windows[kChan];
    w.entries.push_back(pending(901));
    s.set_page(kChan, page(1, 60, 700, true), PageEdge::Older);
    ASSERT_EQ(w.entries.size(), 601u);
    auto kept = numbers(w.entries);
    EXPECT_EQ(kept.front(), 1u);
    EXPECT_EQ(kept[599], 600u);
    EXPECT_EQ(w.entries.back().delivery(), D::Pending);
    EXPECT_TRUE(w.has_more_after);
}

TEST(ReplacingPage, TakenBeforeEventsTheWindowTookDoesNotReachTheEnd) {
    // The window far up took the events up to 50, a message of its own among them; the newest
    // page then comes as the server held it before some of them.
    for (const auto& [as_of, more_after] :
         {std::pair{49, true}, std::pair{50, false}, std::pair{51, false}}) {
        auto s = with_window(50, run(1, 3));
        auto& w = s.windows[kChan];
        w.has_more_after = true;
        // With as_of 49 the page may lack what event 50 brought, so the window must say that more
        // follows, although the page itself says nothing does. From 50 on the page covers all the
        // window had taken.
        s.set_page(kChan, page(40, 49, as_of), PageEdge::Replace);
        EXPECT_EQ(w.has_more_after, more_after) << as_of;
        // Replace takes over the page's position even when that is lower: the window goes back
        // from 50 to 49.
        EXPECT_EQ(w.applied_seq, as_of) << as_of;
    }
    // A window's first page has nothing before it to miss.
    Store s;
    s.open_window(kChan);
    s.set_page(kChan, page(40, 49, 49), PageEdge::Replace);
    EXPECT_FALSE(s.windows[kChan].has_more_after);
}

// page_more_after and as_of_seq describe the incoming page; more_after and unseen are what the
// window must show afterwards.
struct NewerCase {
    const char* name;
    bool page_more_after;
    std::int64_t as_of_seq;
    bool more_after;
    std::uint32_t unseen;
};

// GoogleTest finds this through the namespace of NewerCase and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const NewerCase& c, std::ostream* os) {
    *os << c.name;
}

class NewerPage : public ::testing::TestWithParam<NewerCase> {};

// The window stands at 50 with five unseen messages. The live end is reached when the page says
// nothing follows and its as_of_seq is at least 50; then has_more_after and the unseen count are
// cleared. Otherwise both stay as they were.
TEST_P(NewerPage, ReachesTheLiveEndOnlyWhenCurrent) {
    auto s = with_window(50, run(1, 3));
    auto& w = s.windows[kChan];
    w.has_more_after = true;
    w.loading_after = true;
    w.unseen_newer = 5;
    s.set_page(kChan, page(4, 5, GetParam().as_of_seq, false, GetParam().page_more_after),
               PageEdge::Newer);
    EXPECT_EQ(numbers(w.entries), range(1, 5));
    EXPECT_FALSE(w.loading_after);
    EXPECT_EQ(w.has_more_after, GetParam().more_after);
    EXPECT_EQ(w.unseen_newer, GetParam().unseen);
    // Unlike Replace, a newer page leaves the position alone: it is still 50 after pages taken at
    // 49, 51 and 60.
    EXPECT_EQ(w.applied_seq, 50);
}

// The last argument turns the case names into parts of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Edges, NewerPage,
                         ::testing::Values(NewerCase{"MoreAfter", true, 60, true, 5},
                                           NewerCase{"TakenBeforeTheWindowsPosition", false, 49,
                                                     true, 5},
                                           NewerCase{"AtThePosition", false, 50, false, 0},
                                           NewerCase{"BeyondThePosition", false, 51, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here 580 and 60 messages make 640, and a newer page drops from the old end: 1 to 40 go, leaving
// 600, and has_more_before turns true.
TEST(NewerPageCap, DropsTheOldestEntries) {
    auto s = with_window(700, run(1, 580));
    auto& w = s.windows[kChan];
    s.set_page(kChan, page(581, 640, 700), PageEdge::Newer);
    EXPECT_EQ(numbers(w.entries), range(41, 640));
    EXPECT_TRUE(w.has_more_before);
}

// Ten MiB of text in each message.
MessagePage heavy_page(unsigned first, unsigned last, std::int64_t as_of_seq, bool before = false) {
    auto p = page(first, last, as_of_seq, before);
    for (auto& m : p.messages) m.text.assign(std::size_t{10} << 20, 't');
    return p;
}

// Adds the weight of the unsent entries too, since it goes through the whole list.
std::size_t window_bytes(const Window& w) {
    std::size_t bytes = 0;
    for (const auto& e : w.entries) bytes += weight(e.message());
    return bytes;
}

// Three of five heavy messages remain in the first three cases. Replace and Newer give up the
// oldest, Older gives up the newest, and the has_more flag on the side that lost messages turns
// true.
TEST(WindowBudget, EveryPageGivesUpWhatLiesBeyondTheBudgetAtTheFarEnd) {
    struct Case {
        const char* name;
        Entries before;
        MessagePage page;
        PageEdge edge;
        std::vector<unsigned> kept;
        bool more_before;
        bool more_after;
    };
    auto heavy_run = [](unsigned first, unsigned last) {
        Entries list;
        // The loop binds to a member of the temporary page, which keeps that page alive until the
        // loop ends, so its messages can be moved out.
        for (auto& m : heavy_page(first, last, 0).messages) list.push_back(Entry{std::move(m)});
        return list;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"replacing", {}, heavy_page(1, 5, 5, false), PageEdge::Replace, {3, 4, 5}, true, false});
    cases.push_back({"older",
                     heavy_run(3, 5),
                     heavy_page(1, 2, 5, false),
                     PageEdge::Older,
                     {1, 2, 3},
                     false,
                     true});
    cases.push_back(
        {"newer", heavy_run(1, 3), heavy_page(4, 5, 5), PageEdge::Newer, {3, 4, 5}, true, false});
    auto alone = page(1, 2, 5);
    // This message is over the budget by itself. It must stay all the same, as the newest one,
    // while message 1 in front of it goes.
    alone.messages[1].text.assign(kWindowBytes + 1, 'a');
    cases.push_back({"one message beyond it", {}, alone, PageEdge::Replace, {2}, true, false});
    for (auto& c : cases) {
        Store s = with_window(5, std::move(c.before));
        auto& w = s.windows[kChan];
        w.entries.push_back(pending(901));
        s.set_page(kChan, std::move(c.page), c.edge);
        auto kept = numbers(w.entries);
        ASSERT_EQ(kept.back(), 901u) << c.name << ": the user's own message stays";
        kept.pop_back();
        EXPECT_EQ(kept, c.kept) << c.name;
        // A single message larger than the budget is kept, so the size limit can't hold for that
        // case and is checked for the others.
        if (c.kept.size() > 1) {
            EXPECT_LE(window_bytes(w), kWindowBytes) << c.name;
        }
        EXPECT_EQ(w.has_more_before, c.more_before) << c.name;
        EXPECT_EQ(w.has_more_after, c.more_after) << c.name;
    }
}

// Message 2 is in the window and in the page; the page's text wins, and the entry keeps its place.
// Message 4 carries client id 901 and replaces the pending entry instead of standing beside it.
TEST(NewerPage, ReplacesPendingCopiesAndHeldMessages) {
    auto s = with_window(50, {sent(1, 1), sent(2, 2), pending(901)});
    auto p = page(2, 3, 50);
    p.messages[0].text = "edited";
    p.messages.push_back(with_client_id(message(4, 4, kMe), 901));
    s.set_page(kChan, p, PageEdge::Newer);
    const auto& w = s.windows[kChan];
    EXPECT_EQ(shape(w.entries), (Shape{{1, D::Sent}, {2, D::Sent}, {3, D::Sent}, {4, D::Sent}}));
    EXPECT_EQ(w.entries[1].message().text, "edited");
}

}  // namespace

namespace {

// A loaded window at the live end is cut to its newest 100 confirmed messages: of 150, messages 51
// to 150 stay. One short of the live end loses all its confirmed messages and returns to not
// loaded at position 0. Unsent entries stay in both cases.
TEST(ReleaseWindow, KeepsWhatTheCacheKeepsOrGoesBackToNotLoaded) {
    struct Case {
        const char* name;
        unsigned confirmed;
        bool live;
        bool changed;
        std::vector<unsigned> first_and_last;  // of what is left, unsent messages included
        bool loaded;
    };
    const std::vector<Case> cases = {
        {"live end, over the cache's share", 150, true, true, {51, 901}, true},
        {"live end, within it", 100, true, false, {1, 901}, true},
        {"short of the live end", 30, false, true, {901, 901}, false},
    };
    for (const auto& c : cases) {
        auto entries = run(1, c.confirmed);
        entries.push_back(pending(901));
        auto s = with_window(c.confirmed, std::move(entries));
        auto& w = s.windows[kChan];
        w.has_more_after = !c.live;
        w.loading_before = true;
        w.generation = 4;
        EXPECT_EQ(s.release_window(kChan), c.changed) << c.name;
        ASSERT_FALSE(w.entries.empty()) << c.name;
        EXPECT_EQ((std::vector<unsigned>{numbers(w.entries).front(), numbers(w.entries).back()}),
                  c.first_and_last)
            << c.name;
        EXPECT_EQ(w.loaded, c.loaded) << c.name;
        // When release_window returns false it had nothing to cut, so the checks of the reset
        // state below don't apply.
        if (!c.changed) continue;
        EXPECT_EQ(w.generation, 5u) << c.name;
        EXPECT_FALSE(w.loading_before) << c.name;
        // Cutting leaves older messages to load again, so the flag is true there; a window that
        // went back to not loaded makes no claim about them.
        EXPECT_EQ(w.has_more_before, c.live) << c.name;
        EXPECT_FALSE(w.has_more_after) << c.name;
        if (!c.live) {
            EXPECT_EQ(w.applied_seq, 0) << c.name;
        }
    }
    Store none;
    EXPECT_FALSE(none.release_window(kChan));
}

}  // namespace

}  // namespace store_paging_test

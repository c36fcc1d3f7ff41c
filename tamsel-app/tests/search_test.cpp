// The search view's texts and filter editing: excerpts with their marks, times and day labels
// in fixed zones, the filter being typed, its completions, putting filters into the text, the
// chips and their removal, recent searches.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamsel_testing/manual_clock.hpp"
#include "ui/search/filters.hpp"
#include "ui/search/format.hpp"
#include "ui/search/recent.hpp"
#include "ui/search/search_view.hpp"
#include "ui/search/snippet.hpp"

namespace search_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace grammar = tamsel_proto::search;
namespace clock = tamsel::ui::clock;
using namespace tamsel::ui::search;
using Kind = model::ChannelKind;

// The first byte tells kinds of id apart (1 for channels, 2 for users, 3 for messages) and the
// last numbers them, so a channel and a user with the same number still differ.
ids::UuidBytes bytes(std::uint8_t a, std::uint8_t b) {
    ids::UuidBytes out{};
    out[0] = a;
    out[15] = b;
    return out;
}
ids::ChannelId cid(std::uint8_t n) {
    return ids::ChannelId(bytes(1, n));
}
ids::UserId uid(std::uint8_t n) {
    return ids::UserId(bytes(2, n));
}

// An unknown zone name fails the test but still returns a usable zone, so the caller can run on
// without dereferencing an empty optional.
clock::Zone zone(const char* name) {
    auto z = clock::Zone::named(name);
    EXPECT_TRUE(z) << name;
    return z ? *z : clock::Zone::system();
}

// 2024-06-15 12:00 UTC, a Saturday.
constexpr std::int64_t kNow = 1718452800000;
// Times are in milliseconds. A day here is a fixed 24 hours, which matches calendar days in UTC
// but not across a clock change.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;

// Ana (the signed-in user), Anahí, Ben and Chloé; #general, #design (private), #andes; direct
// conversations with Ben and with Ana herself, a group with Ben and Chloé.
struct Workspace {
    tamsel_core::store::Store store;
    Workspace() {
        person(0, "Ana Alves", "ana");
        // Needs user 0 in the store already, so this must follow the first call of person.
        store.me = store.users.at(uid(0));
        person(1, "Anahí Ruiz", "anahi");
        // Has the same name as the signed-in user but another handle, so the tests can check how
        // the two are ordered and told apart.
        person(7, "Ana Alves", "aa2");
        person(2, "Ben Okafor", "ben");
        person(3, "Chloé Martin", "chloe");
        channel(1, "general", Kind::Public, {});
        channel(2, "design", Kind::Private, {});
        channel(3, "andes", Kind::Public, {});
        channel(4, "", Kind::Dm, {uid(0), uid(2)});
        channel(5, "", Kind::Dm, {uid(0)});
        channel(6, "", Kind::Group, {uid(0), uid(2), uid(3)});
    }
    void person(std::uint8_t n, std::string name, std::string handle) {
        model::User u;
        u.id = uid(n);
        u.name = std::move(name);
        u.handle = std::move(handle);
        store.users[u.id] = u;
    }
    // Direct and group conversations are given an empty name, so a label for them has to come from
    // their members.
    void channel(std::uint8_t n, std::string name, Kind kind, std::vector<ids::UserId> members) {
        model::ChannelState st;
        st.channel.id = cid(n);
        st.channel.kind = kind;
        st.channel.name = std::move(name);
        st.channel.members = std::move(members);
        store.channels.upsert(st);
    }
};

std::vector<std::string> texts(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.text);
    return out;
}
std::vector<std::string> labels(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.label);
    return out;
}

// Cuts out the text under each mark. Ranges are byte offsets with the end excluded, so a mark over
// "Zoë" spans four bytes.
std::vector<std::string> marked(const Snippet& s) {
    std::vector<std::string> out;
    for (const auto& r : s.ranges) out.push_back(s.text.substr(r.start, r.end - r.start));
    return out;
}

TEST(SearchSnippet, ExcerptsAndMarks) {
    // The match lies far into the text and a long run of letters follows it, so the excerpt has to
    // be cut at both ends.
    std::string far;
    for (int i = 0; i < 40; ++i) far += "word" + std::to_string(i) + " ";
    far += "we ship it " + std::string(200, 'z');
    // 48 and 49 characters before the match, and no word start among them.
    const std::string early = std::string(47, '-') + " ship";
    // One character more than above tips the result. With 48 characters in front of the match the
    // text is kept from its start; with 49 all of them go and the excerpt becomes "…ship".
    const std::string late = std::string(48, '-') + " ship";
    struct Case {
        std::string text;
        std::vector<std::string> words;
        std::size_t max;
        std::string want;
        std::vector<std::string> marks;
    };
    // Runs of white space shrink to one space and the ends are trimmed. The limit counts
    // characters without the ellipses: "word37 word38 word39 we ship i" is exactly 30, and
    // "nothing he" is 10. With no match the excerpt starts at the beginning and has no marks.
    // Matching ignores case, so "zoë" marks "Zoë" too.
    const std::vector<Case> cases = {
        {"  we   ship\n\ntoday ", {"ship"}, 90, "we ship today", {"ship"}},
        {"nothing here matches at all", {"ship"}, 10, "nothing he…", {}},
        {far, {"ship"}, 30, "…word37 word38 word39 we ship i…", {"ship"}},
        {early, {"ship"}, 90, early, {"ship"}},
        {late, {"ship"}, 90, "…ship", {"ship"}},
        // A word cut by the end is not marked; stems match ("reporting" for "report").
        {"reporting the reports", {"report"}, 17, "reporting the rep…", {"reporting"}},
        {"Zoë shipped it, zoë",
         {"zoë", "ship"},
         90,
         "Zoë shipped it, zoë",
         {"Zoë", "shipped", "zoë"}},
        {"no words asked for", {}, 90, "no words asked for", {}},
        {"", {"ship"}, 90, "", {}},
    };
    for (const auto& c : cases) {
        const auto s = snippet(c.text, c.words, c.max);
        EXPECT_EQ(s.text, c.want) << c.text;
        EXPECT_EQ(marked(s), c.marks) << c.text;
    }
}

TEST(SearchSnippet, HugeAndBrokenTextStaysBounded) {
    std::string huge;
    // Puts two mebibytes of short words in front of the match.
    for (int i = 0; i < (1 << 20); ++i) huge += "w ";
    huge += "needle " + std::string(1000, 'y');
    const auto s = snippet(huge, std::vector<std::string>{"needle"}, 280);
    // The text is plain ASCII, so 280 characters are 280 bytes, and an ellipsis at either end adds
    // three bytes each.
    EXPECT_LE(s.text.size(), 280u + 6);
    EXPECT_EQ(s.text.substr(0, 3), "…");
    EXPECT_EQ(marked(s), std::vector<std::string>{"needle"});
    // Malformed bytes count as one character each and come out as U+FFFD.
    const auto broken = snippet("a\xC3 b\xFF", {}, 90);
    EXPECT_EQ(broken.text, "a\xEF\xBF\xBD b\xEF\xBF\xBD");
}

TEST(SearchFormat, WhenAndDayLabelsFollowTheZone) {
    tamsel_testing::ManualClock now(kNow);
    const clock::Local utc(now, zone("UTC"));
    const clock::Local tokyo(now, zone("Asia/Tokyo"));  // 21:00 on the 15th there
    struct Case {
        std::int64_t at;
        const clock::Local* local;
        std::string want;
    };
    // The year appears only when it differs from the current one: 366 days back crosses 29
    // February and lands on 15 June 2023, and 200 days ahead is 1 January 2025. Thirteen hours
    // back is 23:00 on the 14th in UTC but 08:00 on the 15th in Tokyo, so one instant gives
    // "Yesterday" in one zone and a time in the other.
    const std::vector<Case> cases = {
        {kNow - 2 * kHour, &utc, "10:00 AM"},
        {kNow - 12 * kHour - 60'000, &utc, "Yesterday"},  // 23:59 the day before
        {kNow - 2 * kDay, &utc, "Jun 13"},
        {kNow - 366 * kDay, &utc, "Jun 15, 2023"},
        {kNow + 200 * kDay, &utc, "Jan 1, 2025"},
        {kNow + 3 * kDay, &utc, "Jun 18"},
        {kNow - 13 * kHour, &tokyo, "8:00 AM"},  // 08:00 on the 15th in Tokyo: today there
        {kNow - 22 * kHour, &tokyo, "Yesterday"},
        {kNow - 13 * kHour, &utc, "Yesterday"},
    };
    for (const auto& c : cases) EXPECT_EQ(when(c.at, *c.local), c.want) << c.at;
    // A time too large for the calendar gives an empty text.
    EXPECT_EQ(when(std::numeric_limits<std::int64_t>::max(), utc), "");

    using D = grammar::Day;
    EXPECT_EQ(day_label({D::Today{}}, utc), "today");
    EXPECT_EQ(day_label({D::Yesterday{}}, utc), "yesterday");
    EXPECT_EQ(day_label({D::Date{2024, 3, 5}}, utc), "Mar 5");
    EXPECT_EQ(day_label({D::Date{2023, 12, 31}}, utc), "Dec 31, 2023");
    EXPECT_EQ(day_label({D::Date{2024, 2, 29}}, utc), "Feb 29");
    // Dates that do not exist are shown as their plain numbers, without padding. 2023 has no 29
    // February, while the same day in 2024 just above is real and gets a month name.
    EXPECT_EQ(day_label({D::Date{2023, 2, 29}}, utc), "2023-2-29");
    EXPECT_EQ(day_label({D::Date{2024, 13, 1}}, utc), "2024-13-1");
    EXPECT_EQ(day_label({D::Date{2024, 4, 31}}, utc), "2024-4-31");
}

TEST(SearchFormat, DaysAgoCountCalendarDaysAcrossClockChanges) {
    // 00:30 on 12 March 2024 in New York, two days after the clocks went forward: seven times
    // 24 hours back lands on the evening of the 4th, but a week ago is the 5th.
    tamsel_testing::ManualClock now(1710217800000);
    const clock::Local ny(now, zone("America/New_York"));
    EXPECT_EQ(days_ago(7, ny), (Date{2024, 3, 5}));
    // February 2024 has 29 days: twelve days back from 12 March is 29 February, and eighteen more
    // is the 11th.
    EXPECT_EQ(days_ago(30, ny), (Date{2024, 2, 11}));
    EXPECT_EQ(iso_date(*days_ago(7, ny)), "2024-03-05");
    EXPECT_EQ(short_date(*days_ago(7, ny)), "Mar 5");
    // New York is four hours behind UTC once its clocks have gone forward, so the offset is the
    // one in force at the clock's time.
    EXPECT_EQ(utc_offset_minutes(ny), -240);
    const clock::Local kolkata(now, zone("Asia/Kolkata"));
    // Offsets are in minutes because some zones are not whole hours from UTC: 5 h 30 min ahead is
    // 330, and 9 h 30 min behind is -570, with the sign covering the minutes as well.
    EXPECT_EQ(utc_offset_minutes(kolkata), 330);
    const clock::Local marquesas(now, zone("Pacific/Marquesas"));
    EXPECT_EQ(utc_offset_minutes(marquesas), -570);
}

TEST(SearchFormat, PlacesAndCounts) {
    Workspace w;
    model::Message m;
    m.channel = cid(1);
    EXPECT_EQ(place(w.store, m), "#general");
    m.thread_root = ids::MessageId(bytes(3, 1));
    EXPECT_EQ(place(w.store, m), "Thread in #general");
    m.channel = cid(4);
    m.thread_root.reset();
    // A direct conversation is named after its other member, not after the signed-in user.
    EXPECT_EQ(place(w.store, m), "Ben Okafor");
    m.channel = cid(99);
    // Channel 99 is not in the store, so a general phrase stands in for its name.
    EXPECT_EQ(place(w.store, m), "a conversation");
    EXPECT_EQ(count_text(999), "999");
    // From 1,000 on the count is shown as a lower bound; 999 is still exact.
    EXPECT_EQ(count_text(1000), "1,000+");
    EXPECT_EQ(count_text(0), "0");
}

TEST(SearchFilters, TypingFilter) {
    struct Case {
        std::string text;
        std::size_t cursor;
        std::optional<FilterToken> want;
    };
    // A token holds its key in lower case, its start, its end and the value as typed. In "hello
    // FROM:An" it runs from 6 to 13 and keeps the capital in "An". The cursor must stand right at
    // the token's end: 7 in "in:#des x" counts although more text follows, but a space after the
    // filter ends it.
    const std::vector<Case> cases = {
        {"from:", 5, FilterToken{"from", 0, 5, ""}},
        {"hello FROM:An", 13, FilterToken{"from", 6, 13, "An"}},
        {"in:#des x", 7, FilterToken{"in", 0, 7, "#des"}},
        {"from:an", 3, std::nullopt},  // inside the token
        {"label:x", 7, std::nullopt},  // no such key
        {"hello", 5, std::nullopt},
        {"from:an ", 8, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(typing_filter(c.text, c.cursor), c.want) << c.text;
}

TEST(SearchFilters, PeopleAndChannels) {
    Workspace w;
    tamsel_testing::ManualClock now(kNow);
    const clock::Local utc(now, zone("UTC"));
    // Puts the cursor at the end of the text. A missing token fails the test and gives an empty
    // list.
    auto offered = [&](const std::string& text) {
        const auto token = typing_filter(text, text.size());
        EXPECT_TRUE(token) << text;
        return token ? suggestions(w.store, *token, utc) : std::vector<Suggestion>{};
    };
    // Everyone by name, the signed-in user as "from:me".
    const auto all = offered("from:");
    // Sorted by name, with accented letters next to their plain forms. Of the two people called
    // Ana Alves, the signed-in user comes second and is marked "(you)".
    EXPECT_EQ(labels(all), (std::vector<std::string>{"Ana Alves", "Ana Alves (you)", "Anahí Ruiz",
                                                     "Ben Okafor", "Chloé Martin"}));
    EXPECT_EQ(all[1].text, "from:me");
    EXPECT_EQ(all[1].detail, "@ana");
    EXPECT_EQ(all[1].lead, (std::variant<Icon, Avatar>(Avatar{uid(0)})));
    // Matching as well as someone else, the signed-in user comes after them.
    EXPECT_EQ(texts(offered("from:@alv")), (std::vector<std::string>{"from:@aa2", "from:me"}));
    // Channels first, a private one with a lock; then the people with a direct conversation.
    const auto in = offered("in:");
    // "in:@ana" comes from Ana's conversation with herself. The group adds nobody, which is why
    // "in:@chloe" below offers nothing: Chloé shares only the group with Ana.
    EXPECT_EQ(texts(in), (std::vector<std::string>{"in:#andes", "in:#design", "in:#general",
                                                   "in:@ana", "in:@ben"}));
    EXPECT_EQ(in[1].lead, (std::variant<Icon, Avatar>(Icon{"icons/lock.svg"})));
    EXPECT_EQ(in[1].label, "#design");
    // A leading # limits the list to channels and a leading @ to people.
    EXPECT_EQ(texts(offered("in:#")),
              (std::vector<std::string>{"in:#andes", "in:#design", "in:#general"}));
    EXPECT_EQ(texts(offered("in:@")), (std::vector<std::string>{"in:@ana", "in:@ben"}));
    EXPECT_TRUE(offered("in:@chloe").empty());
    EXPECT_EQ(texts(offered("in:and")).front(), "in:#andes");
    // An unknown name offers nothing; a complete one that is the only match neither.
    EXPECT_TRUE(offered("from:zzz").empty());
    EXPECT_TRUE(offered("from:@chloe").empty());
}

TEST(SearchFilters, FixedLists) {
    Workspace w;
    tamsel_testing::ManualClock now(kNow);
    const clock::Local utc(now, zone("UTC"));
    auto offered = [&](const std::string& text) {
        const auto token = typing_filter(text, text.size());
        return token ? labels(suggestions(w.store, *token, utc)) : std::vector<std::string>{};
    };
    using L = std::vector<std::string>;
    struct Case {
        std::string text;
        L want;
    };
    // At most seven entries are listed: "type:" leaves out Presentations and Videos, which appear
    // once their first letters are typed. A value that is already complete offers nothing, in
    // singular or plural for threads. Matching is not by label alone, since "has:i" finds "With
    // pictures", and "before:20" finds the two entries whose ISO dates begin with 20.
    const std::vector<Case> cases = {
        {"is:", {"In threads"}},
        {"is:th", {"In threads"}},
        {"is:thread", {}},
        {"is:threads", {}},
        {"has:", {"With files", "With links", "With pictures", "With reactions"}},
        {"has:i", {"With pictures"}},
        {"type:", {"Archives", "Audio", "Code", "Documents", "Images", "Other files", "PDFs"}},
        {"type:pre", {"Presentations"}},
        {"type:v", {"Videos"}},
        {"type:pdf", {}},
        {"after:", {"A month ago", "A week ago", "Today", "Yesterday"}},
        {"after:a", {"A month ago", "A week ago"}},
        {"before:20", {"A month ago", "A week ago"}},
        {"on:YEST", {"Yesterday"}},
    };
    for (const auto& c : cases) EXPECT_EQ(offered(c.text), c.want) << c.text;
    const auto token = typing_filter("before:20", 9);
    const auto dates = suggestions(w.store, *token, utc);
    // Counted back from 15 June 2024: 30 days is 16 May and seven days is 8 June. The words are
    // replaced by fixed dates in the inserted text.
    EXPECT_EQ(texts(dates), (std::vector<std::string>{"before:2024-05-16", "before:2024-06-08"}));
    EXPECT_EQ(dates[1].detail, "Jun 8");
}

TEST(SearchFilters, AcceptAndAddFilter) {
    const std::string text = "hello from:an world";
    // Position 13 is right after "from:an", which starts at 6.
    const auto token = typing_filter(text, 13);
    ASSERT_TRUE(token);
    // Only the token is replaced and the words after it stay. The cursor goes past the space that
    // follows the filter, to 16, so typing goes on in front of "world".
    const Edit accepted = accept(text, *token, "from:@ana");
    EXPECT_EQ(accepted.text, "hello from:@ana world ");
    EXPECT_EQ(accepted.text.substr(accepted.cursor), "world ");
    struct Case {
        std::string text;
        std::string filter;
        Edit want;
    };
    // The cursor ends up at the end of the new text, after a trailing space when the filter is
    // complete. The last field is false for "from:@" and "in:", which still need a value. A new
    // type: replaces the old one wherever it stood. Adding "in:" drops "in:#b" but keeps "in:#a".
    const std::vector<Case> cases = {
        {"report type:image", "type:pdf", {"report type:pdf ", 16, true}},
        {"report", "from:@", {"report from:@", 13, false}},
        {"", "is:thread", {"is:thread ", 10, true}},
        {"type:image report  ", "type:pdf", {"report type:pdf ", 16, true}},
        {"in:#a in:#b x", "in:", {"in:#a x in:", 11, false}},
        {"   ", "\"", {"\" ", 2, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(add_filter(c.text, c.filter), c.want) << c.text;
    // The spaces next to the removed filters go too, so the remaining text starts at its first
    // word.
    EXPECT_EQ(without_kinds("type:pdf type:image  budget"), "budget");
    EXPECT_EQ(without_kinds("budget"), "budget");
}

TEST(SearchFilters, ChipsAndTheirRemoval) {
    Workspace w;
    tamsel_testing::ManualClock now(kNow);
    const clock::Local utc(now, zone("UTC"));
    const std::string text =
        "plan from:me from:@ben from:@zed in:#General in:#nowhere in:@chloe has:link type:pdf "
        "after:2024-03-05 is:thread has:nothing \"exact\" -not";
    // The cursor at 0 touches the end of no word, so each one counts as finished and can be
    // flagged.
    const auto all = chips(w.store, text, 0, false, utc);
    std::vector<std::string> got;
    for (const auto& c : all) got.push_back(c.label + (c.warning ? " !" : ""));
    // Chips keep the order of the text. Channel names match in any case, so #General finds
    // #general. A filter that names nobody, no joined channel or no known value gets a warning
    // chip. The quoted phrase and the excluded word get no chip.
    EXPECT_EQ(got, (std::vector<std::string>{"From you", "From Ben Okafor", "No one called @zed !",
                                             "In #General", "You're not in #nowhere !",
                                             "With Chloé", "With links", "PDFs", "Since Mar 5",
                                             "In threads", "Not a filter: has:nothing !"}));
    // The word being typed is not flagged, and the Files scope leaves type: to its own row.
    EXPECT_TRUE(chips(w.store, "has:nothing", 11, false, utc).empty());
    // The same filter gives the "PDFs" chip above, where the flag is false.
    EXPECT_TRUE(chips(w.store, "type:pdf", 0, true, utc).empty());

    const std::string two = "from:@ben budget";
    const Chip chip = chips(w.store, two, 0, false, utc).front();
    // The space after the filter is removed with it.
    EXPECT_EQ(remove_chip(two, chip), "budget");
    // After an edit the range holds other bytes, or no longer fits: nothing is removed.
    EXPECT_EQ(remove_chip("from:@bea budget", chip), std::nullopt);
    EXPECT_EQ(remove_chip("from:", chip), std::nullopt);
    // The filter is still in this text, but three bytes further on, as ü takes two bytes in UTF-8.
    // The chip's range is compared in place and not searched for.
    EXPECT_EQ(remove_chip("ü from:@ben", chip), std::nullopt);
}

TEST(SearchFilters, BlankAndEmptyQueries) {
    struct Case {
        std::string text;
        bool blank;
        bool empty;
    };
    // Blank is the wider of the two: a place filter alone is blank but not empty, while a person,
    // a thread filter, a phrase or an excluded word already makes a query.
    const std::vector<Case> cases = {
        {"", true, true},          {"   ", true, true},         {"in:#design ", true, false},
        {"from:me", false, false}, {"budget", false, false},    {"\"exact\"", false, false},
        {"-not", false, false},    {"is:thread", false, false},
    };
    for (const auto& c : cases) {
        const auto q = grammar::Query::parse(c.text);
        EXPECT_EQ(blank(q), c.blank) << c.text;
        EXPECT_EQ(empty(q), c.empty) << c.text;
    }
}

TEST(SearchRecent, NewestFirstWithoutRepeatsAtMostEight) {
    std::vector<std::string> list;
    // Entries are trimmed, and a repeated one moves to the front: alpha, then beta before it, then
    // alpha first again. Empty and all-space entries leave the list as it is.
    for (const char* q : {"alpha", " beta ", "alpha", "", "  "}) list = with_recent(list, q);
    EXPECT_EQ(list, (std::vector<std::string>{"alpha", "beta"}));
    // Two entries plus eight new ones would make ten, so the oldest two, beta and alpha, drop off
    // the end.
    for (int i = 0; i < 8; ++i)
        list = with_recent(list, std::string("q").append(std::to_string(i)));
    EXPECT_EQ(list.size(), 8u);
    EXPECT_EQ(list.front(), "q7");
    EXPECT_EQ(list.back(), "q0");
}

TEST(SearchPaging, PagesAppendAndAnEmptyPageEndsPaging) {
    Results held;
    held.messages.resize(30);
    held.message_count = 45;
    held.has_more = true;
    Results page;
    page.messages.resize(15);
    page.message_count = 99;
    page.has_more = true;
    append_page(held, page);
    EXPECT_EQ(held.messages.size(), 45u);
    // The total stays the one already held, and the page's 99 is ignored.
    EXPECT_EQ(held.message_count, 45u);
    // A page that brought messages and says there is more keeps paging on, even though 45 of 45
    // are now held.
    EXPECT_TRUE(held.has_more);
    // The server still says there is more, but the page brought nothing.
    append_page(held, Results{{}, {}, 0, 0, true});
    EXPECT_EQ(held.messages.size(), 45u);
    // Without this stop, a server that keeps promising more would be asked for empty pages again
    // and again.
    EXPECT_FALSE(held.has_more);
}

}  // namespace
}  // namespace search_test

// Search over a small workspace whose every message has a known time, one table of queries.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "workspace.hpp"

namespace search_test {

using namespace tamsel_devserver;
using tamsel_testing::MsgpackValue;

// Times here are in milliseconds, so this is 3,600,000. The LL suffix keeps the arithmetic in 64
// bits, which kMarch10 needs.
constexpr std::int64_t kHour = 60LL * 60 * 1000;
// 2024-03-10 00:00 UTC.
constexpr std::int64_t kMarch10 = 19792LL * 24 * kHour;

// One row holds a query, the switches sent with it and what the reply must contain. The defaults
// ask for messages, newest first, in UTC, from the first page of ten. Rows use designated
// initializers, which C++ requires in declaration order, so moving a field here breaks rows that
// name it.
struct Case {
    std::string query;
    // Order matters, as the whole list is compared at once. The loop appends message hits before
    // file hits.
    std::vector<std::string> hits;  // message texts' first words, or file names
    // Counts all matches, not just the page returned: the "launch" row with limit 2 shows two hits
    // and still expects 5.
    std::uint32_t message_count = 0;
    std::uint32_t file_count = 0;
    bool files = false;
    bool newest = true;
    // Minutes east of UTC, so -600 is ten hours west.
    std::int32_t utc_offset = 0;
    std::uint32_t offset = 0;
    std::size_t limit = 10;
    bool has_more = false;
};

// Every search runs as ana. She isn't a member of "open" or "secret", yet the rows expect "Party"
// from the public one and nothing from the private one.
class SearchTest : public testing::Test {
  protected:
    // Builds the whole workspace before the test body runs. Each message sets up particular rows,
    // so changing a text, time or attachment here shifts expected hits and counts in several of
    // them.
    SearchTest() {
        ana = ws.add_user(id(), "ana@tamsel.test", "Ana Alves").id;
        ben = ws.add_user(id(), "ben@tamsel.test", "Ben Okafor").id;
        chloe = ws.add_user(id(), "chloe@tamsel.test", "Chloé Martin").id;
        const Uuid design = channel("Design", ChannelKind::public_channel, {ana, ben, chloe});
        const Uuid open = channel("open", ChannelKind::public_channel, {ben});
        const Uuid secret = channel("secret", ChannelKind::private_channel, {ben, chloe});
        const Uuid with_ben = channel("", ChannelKind::dm, {ana, ben});
        channel("", ChannelKind::dm, {ana});

        // 38 hours before midnight is 2024-03-08 10:00 UTC, which makes this the one hit for
        // on:2024-03-08 and before:2024-03-09.
        const Uuid kickoff = post(design, ana, "Kickoff for the launch plan", -38);
        // 23:30 UTC on 9 March, so the offset of a searcher decides whether it is today's or
        // yesterday's. It is also the one text with "launch" twice, which puts it first when
        // newest is false.
        post(design, ben, "Ready: the launch plan is *done*, launch on Friday", -0.5);
        // Says "plan" but not "launch", so "plan -launch" finds it alone. As a reply to kickoff it
        // makes both messages hits for is:thread.
        post(design, ben, "Reviewed the plan: https://tamsel.test/plan", 9, kickoff);
        post(open, ben, "Party photos from the launch", 10, std::nullopt,
             file("party.png", "image/png"));
        post(secret, ben, "Secret launch plan", 11);
        post(with_ben, ben, "Budget for the launch?", 11.5, std::nullopt,
             file("budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml"));
        // The text starts with ana's id in mention form, which the row searching for the first 8
        // characters of that id relies on. "plans" and "launching" also show that a query word
        // matches the start of a longer word.
        const Uuid plans =
            post(design, chloe, "<@" + uuid_text(ana) + "> our plans are launching", 11.75);
        ws.messages.at(plans).reactions.push_back({"👍", {ana}});
        // Noon on 10 March, a quarter of an hour after the last post. The on:today and
        // on:yesterday rows depend on it.
        now = kMarch10 + 12 * kHour;
    }

    Uuid id() { return rng.uuid(); }

    // Registers the channel first and then adds members through the stored object, so the changes
    // don't land on the local ch, which has been moved from by then.
    Uuid channel(std::string name, ChannelKind kind, std::vector<Uuid> members) {
        Channel ch;
        ch.id = id();
        ch.name = std::move(name);
        ch.kind = kind;
        ws.channel_order.push_back(ch.id);
        // The key is still intact here: std::move is only a cast, and ch.id is read before the
        // assignment empties ch.
        Channel& kept = ws.channels[ch.id] = std::move(ch);
        for (const auto& m : members) ws.add_member(kept, m);
        return kept.id;
    }

    // Stores a file with empty content, since the rows look only at its name and kind. The
    // returned id is what post attaches to a message.
    Uuid file(std::string name, std::string mime) {
        StoredFile f;
        f.id = id();
        f.name = std::move(name);
        f.mime = std::move(mime);
        f.bytes = std::make_shared<const Bytes>();
        // Copied out first because f is moved from on the next line.
        const Uuid fid = f.id;
        ws.files[fid] = std::move(f);
        return fid;
    }

    // `hours` after 2024-03-10 00:00 UTC.
    Uuid post(const Uuid& channel, const Uuid& author, std::string text, double hours,
              std::optional<Uuid> root = std::nullopt, std::optional<Uuid> attached = {}) {
        Message m;
        m.id = id();
        m.channel = channel;
        m.author = author;
        m.text = std::move(text);
        // The cast comes after the multiplication, so fractions of an hour survive: -0.5 gives
        // -1,800,000 ms, whereas casting hours first would give 0.
        m.created_at = kMarch10 + static_cast<std::int64_t>(hours * kHour);
        m.thread_root = root;
        if (attached) m.files = {*attached};
        return ws.post(std::move(m)).id;
    }

    std::int64_t now = kMarch10;
    Seeded rng{7};
    // The lambda reads now at each call, so assigning now moves the workspace's clock. It captures
    // this, which ties ws to this fixture object.
    Workspace ws{[this] { return now; }};
    Uuid ana{}, ben{}, chloe{};
};

// Shortens a text to the label used in the rows: "Ready: the launch plan" becomes "Ready". A text
// with neither a space nor a colon comes back whole, because substr accepts npos as a length.
std::string first_word(const std::string& text) {
    // A mention is followed by a generated id, so the rows can't spell out that first word.
    if (text.starts_with("<@")) return "<@";
    return text.substr(0, text.find_first_of(" :"));
}

// Paging rows work on the same five hits for "launch": offset 4 leaves only "Kickoff" and no
// further page, while offset 9 lies past the end and gives no hits but unchanged counts. In
// "launch -png" over files the exclusion drops party.png, yet all five messages still count, as
// none has "png" in its text.
TEST_F(SearchTest, Queries) {
    const std::vector<Case> cases = {
        {.query = "launch",
         .hits = {"<@", "Budget", "Party", "Ready", "Kickoff"},
         .message_count = 5,
         .file_count = 2},
        // Two hits of the word come first; the rest newest first.
        {.query = "LAUNCH",
         .hits = {"Ready", "<@", "Budget", "Party", "Kickoff"},
         .message_count = 5,
         .file_count = 2,
         .newest = false},
        {.query = "\"launch plan\"", .hits = {"Ready", "Kickoff"}, .message_count = 2},
        {.query = "plan -launch", .hits = {"Reviewed"}, .message_count = 1},
        {.query = "from:ben launch",
         .hits = {"Budget", "Party", "Ready"},
         .message_count = 3,
         .file_count = 2},
        {.query = "from:me", .hits = {"Kickoff"}, .message_count = 1},
        {.query = "from:@chloe from:ana", .hits = {"<@", "Kickoff"}, .message_count = 2},
        {.query = "from:nobody", .hits = {}},
        {.query = "in:#design launch", .hits = {"<@", "Ready", "Kickoff"}, .message_count = 3},
        {.query = "in:@ben", .hits = {"Budget"}, .message_count = 1, .file_count = 1},
        {.query = "in:@ana", .hits = {}},
        {.query = "in:#secret", .hits = {}},
        {.query = "secret", .hits = {}},
        {.query = "has:link", .hits = {"Reviewed"}, .message_count = 1},
        {.query = "has:reactions", .hits = {"<@"}, .message_count = 1},
        {.query = "has:file", .hits = {"Budget", "Party"}, .message_count = 2, .file_count = 2},
        {.query = "has:image", .hits = {"Party"}, .message_count = 1, .file_count = 1},
        {.query = "type:spreadsheet", .hits = {"Budget"}, .message_count = 1, .file_count = 1},
        {.query = "is:thread", .hits = {"Reviewed", "Kickoff"}, .message_count = 2},
        // Mentions count by what is shown, not by the id in the text.
        {.query = uuid_text(ana).substr(0, 8), .hits = {}},
        {.query = "on:today",
         .hits = {"<@", "Budget", "Party", "Reviewed"},
         .message_count = 4,
         .file_count = 2},
        // An hour east of UTC, the message of 23:30 UTC yesterday is today's.
        {.query = "on:today",
         .hits = {"<@", "Budget", "Party", "Reviewed", "Ready"},
         .message_count = 5,
         .file_count = 2,
         .utc_offset = 60},
        {.query = "on:yesterday", .hits = {"Ready"}, .message_count = 1},
        // Ten hours west, 09:00 UTC today is 23:00 yesterday.
        {.query = "on:yesterday",
         .hits = {"Reviewed", "Ready"},
         .message_count = 2,
         .utc_offset = -600},
        {.query = "before:2024-03-09", .hits = {"Kickoff"}, .message_count = 1},
        {.query = "after:2024/3/9 plan", .hits = {"<@", "Reviewed"}, .message_count = 2},
        {.query = "on:2024-03-08", .hits = {"Kickoff"}, .message_count = 1},
        {.query = "", .hits = {}, .file_count = 2},
        {.query = "launch",
         .hits = {"<@", "Budget"},
         .message_count = 5,
         .file_count = 2,
         .limit = 2,
         .has_more = true},
        {.query = "launch",
         .hits = {"Kickoff"},
         .message_count = 5,
         .file_count = 2,
         .offset = 4,
         .limit = 2},
        {.query = "launch", .hits = {}, .message_count = 5, .file_count = 2, .offset = 9},
        // Files: by name, by the message that carries them, by kind.
        {.query = "", .hits = {"budget.xlsx", "party.png"}, .file_count = 2, .files = true},
        {.query = "xlsx", .hits = {"budget.xlsx"}, .file_count = 1, .files = true},
        {.query = "photos",
         .hits = {"party.png"},
         .message_count = 1,
         .file_count = 1,
         .files = true},
        {.query = "type:image",
         .hits = {"party.png"},
         .message_count = 1,
         .file_count = 1,
         .files = true},
        {.query = "launch -png",
         .hits = {"budget.xlsx"},
         .message_count = 5,
         .file_count = 1,
         .files = true},
        {.query = "",
         .hits = {"budget.xlsx"},
         .file_count = 2,
         .files = true,
         .limit = 1,
         .has_more = true},
    };
    for (const auto& c : cases) {
        // All rows share the same expectations below, so this trace is what tells which row
        // failed.
        SCOPED_TRACE(testing::Message() << "query " << c.query << (c.files ? " (files)" : "")
                                        << " at " << c.utc_offset << " min, offset " << c.offset);
        SearchRequest request;
        request.query = c.query;
        request.files = c.files;
        request.newest = c.newest;
        request.offset = c.offset;
        request.limit = c.limit;
        request.utc_offset = c.utc_offset;
        // The reply is read back from its encoded form, so the field names used below are checked
        // as well as the search itself.
        const auto reply = tamsel_testing::read_msgpack(search_results(ws, ana, request));
        // Stops the test at the first unreadable reply, since the lines below dereference it.
        ASSERT_TRUE(reply);
        std::vector<std::string> hits;
        for (const auto& m : reply->get("messages")->items)
            hits.push_back(first_word(m.get("text")->str));
        // Both lists go into one vector, so a message in a file search, or a file in a message
        // search, shows up as an extra hit.
        for (const auto& f : reply->get("files")->items)
            hits.push_back(f.get("file")->get("name")->str);
        EXPECT_EQ(hits, c.hits);
        EXPECT_EQ(reply->get("message_count")->uint, c.message_count);
        EXPECT_EQ(reply->get("file_count")->uint, c.file_count);
        EXPECT_EQ(reply->get("has_more")->boolean, c.has_more);
    }
}

}  // namespace search_test

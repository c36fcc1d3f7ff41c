// The awaited calls: the request each sends, its reply checked for the expected kind, what it
// puts into the Store and the Changes it emits.

#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "../src/client/inner.hpp"
#include "engine_fixture.hpp"
#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"

namespace calls_test {

namespace {

using namespace engine_testing;
namespace asio = boost::asio;
namespace st = store_testing;
namespace model = tamsel_proto::model;
using tamsel_core::store::Store;
using tamsel_testing::MsgpackBuilder;
using Bytes = std::vector<std::uint8_t>;

// Short text for an id of whatever type. The number is read from the last two of its 16 bytes,
// high byte first: 0 and 40 give #40, 1 and 2 give #258.
template <class Id>
std::string name_of(const Id& id) {
    if (id == Id(kMe)) return "me";
    const auto& b = id.bytes();
    return "#" + std::to_string(b[14] * 256 + b[15]);
}

// Payloads as a server writes them.
MsgpackBuilder& id(MsgpackBuilder& b, unsigned n) {
    // Ids travel as plain binary without a type mark, so the bytes of a user id serve for
    // channels, messages and files alike. Callers pass b.str("key"), which writes the key before
    // this adds the value.
    auto bytes = st::user(n).bytes();
    return b.bin(bytes);
}

// Derives everything from n: message(5) has id 5, seq 5, created_at 1005 and, unless a text is
// given, "message 5".
Bytes message(unsigned n, std::string_view text = "") {
    MsgpackBuilder b;
    // The pair count comes before the pairs and must match them; a field added below needs a
    // higher number here. The same holds for the other payload builders.
    b.map(7);
    id(b.str("id"), n);
    id(b.str("channel"), 1);
    b.str("seq").uint(n);
    id(b.str("author"), 2);
    b.str("text").str(text.empty() ? "message " + std::to_string(n) : std::string(text));
    b.str("created_at").uint(1000 + n).str("reply_count").uint(0);
    return b.take();
}

// The items are already encoded, so they are appended raw behind the array header.
Bytes list(std::vector<Bytes> items) {
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(items.size()));
    for (const auto& i : items) b.raw(i);
    return b.take();
}

// Describes the signed-in user, since the id is fixed to kMe; a call that returns it is expected
// to replace the Store's own profile.
Bytes user(std::string_view name) {
    MsgpackBuilder b;
    b.map(3).str("id").bin(kMe).str("name").str(name).str("handle").str("me");
    return b.take();
}

// seq numbers the message and is also updated_at, so it settles the place in the inbox: an item
// with 6 comes before one with 4.
Bytes inbox_item(std::string_view key, unsigned seq, bool read) {
    MsgpackBuilder b;
    b.map(8).str("key").str(key).str("kind").str("direct");
    id(b.str("channel"), 1);
    b.str("message").raw(message(seq)).str("count").uint(1).str("updated_at").uint(seq);
    b.str("read").boolean(read).str("done").boolean(false);
    return b.take();
}

Bytes saved_item(unsigned n) {
    MsgpackBuilder b;
    b.map(4).str("message").raw(message(n)).str("reminded").boolean(false);
    b.str("saved_at").uint(9).str("done").boolean(false);
    return b.take();
}

Bytes channel(unsigned n) {
    MsgpackBuilder b;
    b.map(4);
    id(b.str("id"), n);
    b.str("kind").str("public").str("name").str("c" + std::to_string(n)).str("topic").str("");
    return b.take();
}

// Wraps channel(n) and sets all counters to zero, so the channel's id is what tells one state from
// another in a summary.
Bytes channel_state(unsigned n) {
    MsgpackBuilder b;
    b.map(5).str("channel").raw(channel(n)).str("last_seq").uint(0).str("last_read_seq").uint(0);
    b.str("unread").uint(0).str("mentions").uint(0);
    return b.take();
}

// Added by kMe, while the seeded emoji of the same name is by kOther; that difference makes a
// replacement visible in summary().
Bytes emoji(std::string_view name) {
    MsgpackBuilder b;
    b.map(3).str("name").str(name).str("image").map(4);
    id(b.str("id"), 40);
    b.str("name").str("party.png").str("mime").str("image/png").str("size").uint(3);
    b.str("added_by").bin(kMe);
    return b.take();
}

Bytes group(unsigned n) {
    MsgpackBuilder b;
    b.map(4);
    id(b.str("id"), n);
    b.str("handle").str("devs").str("name").str("Devs").str("members").array(1);
    id(b, 2);
    return b.take();
}

// The thread's one reply takes the number after the root: thread_summary(3) holds messages 3 and
// 4.
Bytes thread_summary(unsigned root) {
    MsgpackBuilder b;
    b.map(3).str("root").raw(message(root)).str("replies").raw(list({message(root + 1)}));
    b.str("unread").uint(1);
    return b.take();
}

Bytes search_results() {
    MsgpackBuilder b;
    b.map(5).str("messages").raw(list({message(5)})).str("files").array(0);
    b.str("message_count").uint(1).str("file_count").uint(0).str("has_more").boolean(true);
    return b.take();
}

Bytes members() {
    MsgpackBuilder b;
    b.array(1).map(2);
    id(b.str("user"), 2);
    b.str("owner").boolean(true);
    return b.take();
}

Bytes invite() {
    MsgpackBuilder b;
    b.map(2).str("url").str("https://team.example/i/x").str("expires_at").uint(99);
    return b.take();
}

// The outcome of a call as text.
template <class T, class F>
asio::awaitable<std::string> shown(asio::awaitable<tamsel_core::client::Outcome<T>> call, F show) {
    // An awaitable can be moved but not copied. Turning both outcomes into text lets calls with
    // different result types share one table: a failure reads "error: " and its display text, a
    // success whatever show makes of the value.
    auto r = co_await std::move(call);
    if (!r) co_return "error: " + r.error().display();
    co_return show(r.value());
}

// Used for calls whose success carries no value.
std::string done(std::monostate) {
    return "done";
}
template <class V>
std::string count(const V& v) {
    return std::to_string(v.size());
}

// What of the Store the calls may change, as text.
std::string summary(const Store& s) {
    // Seven parts divided by bars: own name, channels, inbox, saved, emoji, groups, and the texts
    // of messages in windows. "Me | | k2- k1r | | | |" means that the user is Me, k2 is unread and
    // k1 read, and the rest is empty. The inbox keeps the Store's order, so the text also checks
    // sorting.
    std::string out = s.me ? s.me->name : "-";
    out += " |";
    for (const auto& c : s.channels) out += " " + name_of(c.channel.id);
    out += " |";
    for (const auto& i : s.inbox) out += " " + i.key + (i.read ? "r" : "-");
    out += " |";
    for (const auto& [m, item] : s.saved) out += " " + name_of(m);
    out += " |";
    for (const auto& [name, e] : s.emoji) out += " " + name + " by " + name_of(e.added_by);
    out += " |";
    for (const auto& [g, group] : s.groups) out += " " + name_of(g) + " " + group.name;
    out += " |";
    for (const auto& [c, w] : s.windows)
        for (const auto& e : w.entries) out += " " + e.message().text;
    return out;
}

// One row of the table: how to fill the Store, the call to make, the request the server must see,
// the reply it gives, and what should follow. The test runs each row against three kinds of
// answer, so a row describes only the successful one.
struct CallCase {
    std::string name;
    // Runs after sign-in, so it adds to a Store that already knows the user.
    std::function<void(Store&)> seed;
    std::function<asio::awaitable<std::string>(const Client&)> call;
    std::string op, args;
    std::string kind;  // of the expected reply; empty when any reply will do
    Bytes payload;
    std::string result;
    std::string after;  // summary() after success; empty when unchanged
    std::vector<Change> changes;
    std::string target, field;  // of the warning for a reply of another kind
};

// Log targets expected for the warning about an unexpected reply. They differ even among similar
// calls: set_status warns under kPins, update_profile under kActions.
const std::string kPins = "tamsel_core::client::pins";
const std::string kInbox = "tamsel_core::client::inbox";
const std::string kSearch = "tamsel_core::client::search";
const std::string kActions = "tamsel_core::client::actions";

void no_seed(Store&) {}

// Puts the channel in the list and a message in its window, so leave_channel has to clear both,
// and edit_message has a text that must stay as it was.
void general_with_message(Store& s) {
    model::ChannelState state;
    state.channel.id = st::kChan;
    s.channels.upsert(state);
    s.windows[st::kChan].entries.push_back({st::message(5, 5)});
}

// Marked read, whereas the server's list in the table has k1 unread. Whichever copy ends up in the
// Store can be told from the r or - in the summary.
void inbox_with_k1(Store& s) {
    model::InboxItem k1;
    k1.key = "k1";
    k1.channel = st::kChan;
    k1.message = st::message(4, 4);
    k1.updated_at = 4;
    k1.read = true;
    s.inbox.push_back(k1);
}

// Adapts a call that returns the user's profile to the table, showing the name. The call is
// captured by copy because the returned function outlives this one.
template <class Call>
std::function<asio::awaitable<std::string>(const Client&)> profile(Call call) {
    return [call](const Client& c) {
        return shown(call(c), [](const model::User& u) { return u.name; });
    };
}

// The same for calls that return a channel's state, showing the channel id.
template <class Call>
std::function<asio::awaitable<std::string>(const Client&)> joined(Call call) {
    return [call](const Client& c) {
        return shown(call(c), [](const model::ChannelState& s) { return name_of(s.channel.id); });
    };
}

// One row for each awaited call under test, two for list_inbox. Rows with an empty kind accept any
// reply; rows with an empty after demand an unchanged Store. The signed-in user is called Me, so
// New at the front of a summary means that the profile from the reply was stored.
std::vector<CallCase> call_cases() {
    using BookmarkId = tamsel_proto::ids::BookmarkId;
    return {
        {"set_status",
         no_seed,
         profile([](const Client& c) { return c.set_status("🌴", "away", 123); }),
         "set_status",
         "{emoji: \"🌴\", text: \"away\", until: 123}",
         "profile",
         user("New"),
         "New",
         "New | | | | | |",
         {Change::people()},
         kPins,
         "other"},
        {"pause_notifications",
         no_seed,
         profile([](const Client& c) { return c.pause_notifications(456); }),
         "pause_notifications",
         "{until: 456}",
         "profile",
         user("New"),
         "New",
         "New | | | | | |",
         {Change::people()},
         kPins,
         "other"},
        {"set_dnd_schedule",
         no_seed,
         profile([](const Client& c) { return c.set_dnd_schedule(std::nullopt); }),
         "set_dnd_schedule",
         "{schedule: nil}",
         "profile",
         user("New"),
         "New",
         "New | | | | | |",
         {Change::people()},
         kPins,
         "other"},
        {"set_time_zone",
         no_seed,
         profile([](const Client& c) { return c.set_time_zone("Europe/Oslo"); }),
         "set_time_zone",
         "{time_zone: \"Europe/Oslo\"}",
         "profile",
         user("New"),
         "New",
         "New | | | | | |",
         {Change::people()},
         kPins,
         "other"},
        {"update_profile",
         no_seed,
         profile([](const Client& c) { return c.update_profile("New", std::nullopt); }),
         "update_profile",
         "{name: \"New\", status_text: nil}",
         "profile",
         user("New"),
         "New",
         "New | | | | | |",
         {Change::people()},
         kActions,
         "res"},
        {"list_pins",
         no_seed,
         [](const Client& c) {
             // The pins go to the caller alone: the Store stays as it was and no Change is
             // emitted.
             return shown(c.list_pins(st::kChan), count<std::vector<model::Message>>);
         },
         "list_pins",
         "{channel: #1}",
         "pins",
         list({message(5), message(6)}),
         "2",
         "",
         {},
         kPins,
         "other"},
        {"add_bookmark",
         no_seed,
         [](const Client& c) {
             // Takes any reply and stores nothing itself; the two bookmark calls after it behave
             // the same way.
             return shown(c.add_bookmark(st::kChan, "https://a.example", "A"), done);
         },
         "add_bookmark",
         "{channel: #1, url: \"https://a.example\", title: \"A\"}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"update_bookmark",
         no_seed,
         [](const Client& c) {
             return shown(c.update_bookmark(st::kChan, st::id<BookmarkId>(3), "u", "t"), done);
         },
         "update_bookmark",
         "{channel: #1, id: #3, url: \"u\", title: \"t\"}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"remove_bookmark",
         no_seed,
         [](const Client& c) {
             return shown(c.remove_bookmark(st::kChan, st::id<BookmarkId>(3)), done);
         },
         "remove_bookmark",
         "{channel: #1, id: #3}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"add_emoji replacing one of the same name",
         [](Store& s) {
             // Same name, other owner. Afterwards the summary must show party once and by me, so
             // the entry was overwritten rather than kept.
             s.emoji["party"] = model::CustomEmoji{"party", {}, st::kOther};
         },
         [](const Client& c) {
             return shown(c.add_emoji("party", st::id<tamsel_proto::ids::FileId>(40)),
                          [](const model::CustomEmoji& e) { return e.name; });
         },
         "add_emoji",
         "{name: \"party\", file: #40}",
         "emoji",
         emoji("party"),
         "party",
         "Me | | | | party by me | |",
         {Change::emoji()},
         kPins,
         "other"},
        {"save_group",
         no_seed,
         [](const Client& c) {
             // The request carries a nil id, and the group is stored under the id from the reply,
             // #6.
             return shown(c.save_group(std::nullopt, "devs", "Devs", "", {st::user(2)}),
                          [](const model::UserGroup& g) { return name_of(g.id); });
         },
         "save_group",
         "{id: nil, handle: \"devs\", name: \"Devs\", description: \"\", members: [#2]}",
         "group",
         group(6),
         "#6",
         "Me | | | | | #6 Devs |",
         {Change::people()},
         kPins,
         "other"},
        {"delete_group",
         [](Store& s) {
             // The reply holds no group, so the entry to remove must be found by the id passed to
             // the call.
             s.groups[st::group(6)] = model::UserGroup{st::group(6), "devs", "Devs", "", {}};
         },
         [](const Client& c) { return shown(c.delete_group(st::group(6)), done); },
         "delete_group",
         "{id: #6}",
         "",
         {},
         "done",
         "Me | | | | | |",
         {Change::people()},
         "",
         ""},
        {"remove_preview",
         no_seed,
         [](const Client& c) {
             return shown(c.remove_preview(st::kChan, st::msg(5), "https://x.example"), done);
         },
         "remove_preview",
         "{channel: #1, message: #5, url: \"https://x.example\"}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"list_inbox open keeps what the Store holds",
         inbox_with_k1,
         [](const Client& c) {
             // The Store has k1 read; the list brings k1 unread and k2. The result is "k2- k1r":
             // k2 is added in front because 6 is newer than 4, and k1 keeps its read mark. The
             // caller still gets both listed items, and no Change is emitted.
             return shown(c.list_inbox(false, std::nullopt), count<std::vector<model::InboxItem>>);
         },
         "list_inbox",
         "{done: false, before: nil, limit: 50}",
         "inbox",
         list({inbox_item("k1", 4, false), inbox_item("k2", 6, false)}),
         "2",
         "Me | | k2- k1r | | | |",
         {},
         kInbox,
         "res"},
        {"list_inbox done",
         inbox_with_k1,
         [](const Client& c) {
             // Done items are only handed to the caller. k2 must not turn up in the Store, where
             // k1 stays alone.
             return shown(c.list_inbox(true, 99), count<std::vector<model::InboxItem>>);
         },
         "list_inbox",
         "{done: true, before: 99, limit: 50}",
         "inbox",
         list({inbox_item("k2", 6, false)}),
         "1",
         "",
         {},
         kInbox,
         "res"},
        {"list_saved",
         no_seed,
         [](const Client& c) {
             // Listing saved items does not fill the Store, unlike save_for_later and
             // set_reminder, which put in the one item they get back.
             return shown(c.list_saved(true), count<std::vector<model::SavedItem>>);
         },
         "list_saved",
         "{done: true}",
         "saved_items",
         list({saved_item(5)}),
         "1",
         "",
         {},
         kInbox,
         "res"},
        {"list_threads",
         no_seed,
         [](const Client& c) {
             // Asks for pages of 30, where the inbox and sent lists ask for 50.
             return shown(c.list_threads(std::nullopt), count<std::vector<model::ThreadSummary>>);
         },
         "list_threads",
         "{before: nil, limit: 30}",
         "threads",
         list({thread_summary(3)}),
         "1",
         "",
         {},
         kInbox,
         "res"},
        {"list_sent",
         no_seed,
         [](const Client& c) { return shown(c.list_sent(77), count<std::vector<model::Message>>); },
         "list_sent",
         "{before: 77, limit: 50}",
         "sent_messages",
         list({message(5)}),
         "1",
         "",
         {},
         kInbox,
         "res"},
        {"save_for_later",
         no_seed,
         [](const Client& c) {
             // The operation on the wire is save_message, not the method's name. The returned item
             // is stored under its message's id.
             return shown(c.save_for_later(st::kChan, st::msg(5), 1000),
                          [](const model::SavedItem& i) { return name_of(i.message.id); });
         },
         "save_message",
         "{channel: #1, message: #5, remind_at: 1000}",
         "saved",
         saved_item(5),
         "#5",
         "Me | | | #5 | | |",
         {Change::home()},
         kInbox,
         "res"},
        {"set_reminder",
         no_seed,
         [](const Client& c) {
             // Nothing is seeded, so the item from the reply is inserted even when the Store did
             // not hold it before.
             return shown(c.set_reminder(st::msg(5), std::nullopt),
                          [](const model::SavedItem& i) { return name_of(i.message.id); });
         },
         "set_reminder",
         "{message: #5, remind_at: nil}",
         "saved",
         saved_item(5),
         "#5",
         "Me | | | #5 | | |",
         {Change::home()},
         kInbox,
         "res"},
        {"search",
         no_seed,
         [](const Client& c) {
             // The enums travel as lower-case words, and the negative utc_offset must keep its
             // sign. "1 more" stands for one message with has_more set.
             return shown(
                 c.search("hello", rpc::SearchScope::Files, rpc::SearchSort::Newest, 20, 10, -120),
                 [](const rpc::SearchResults& r) {
                     return std::to_string(r.messages.size()) + (r.has_more ? " more" : "");
                 });
         },
         "search",
         "{query: \"hello\", scope: \"files\", sort: \"newest\", offset: 20, limit: 10, "
         "utc_offset: -120}",
         "search_results",
         search_results(),
         "1 more",
         "",
         {},
         kSearch,
         "other"},
        {"browse_channels",
         no_seed,
         [](const Client& c) {
             // Sent as list_channels without arguments, hence the empty args text. The channels
             // found are not put into the Store; joining one does that.
             return shown(c.browse_channels(), count<std::vector<model::Channel>>);
         },
         "list_channels",
         "",
         "channels",
         list({channel(2), channel(3)}),
         "2",
         "",
         {},
         kActions,
         "res"},
        {"list_members",
         no_seed,
         [](const Client& c) {
             return shown(c.list_members(st::kChan), count<std::vector<rpc::Member>>);
         },
         "list_members",
         "{channel: #1}",
         "members",
         members(),
         "1",
         "",
         {},
         kActions,
         "res"},
        {"join_channel",
         no_seed,
         joined([](const Client& c) { return c.join_channel(st::channel(2)); }),
         "join_channel",
         "{channel: #2}",
         "channel",
         channel_state(2),
         "#2",
         "Me | #2 | | | | |",
         {Change::channels()},
         kActions,
         "res"},
        {"open_conversation",
         no_seed,
         joined([](const Client& c) {
             // The users must be sent in the order given.
             return c.open_conversation({st::user(2), st::user(3)});
         }),
         "open_conversation",
         "{users: [#2, #3]}",
         "channel",
         channel_state(4),
         "#4",
         "Me | #4 | | | | |",
         {Change::channels()},
         kActions,
         "res"},
        {"create_channel",
         no_seed,
         joined([](const Client& c) {
             // The third argument becomes the private field.
             return c.create_channel("ops", "on call", true, {st::user(2)});
         }),
         "create_channel",
         "{name: \"ops\", topic: \"on call\", private: true, members: [#2]}",
         "channel",
         channel_state(7),
         "#7",
         "Me | #7 | | | | |",
         {Change::channels()},
         kActions,
         "res"},
        {"add_members",
         no_seed,
         [](const Client& c) { return shown(c.add_members(st::kChan, {st::user(2)}), done); },
         "add_members",
         "{channel: #1, users: [#2]}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"update_channel",
         no_seed,
         [](const Client& c) {
             // An unset name is sent as nil rather than left out of the map.
             return shown(c.update_channel(st::kChan, std::nullopt, "new topic"), done);
         },
         "update_channel",
         "{channel: #1, name: nil, topic: \"new topic\"}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"leave_channel",
         general_with_message,
         [](const Client& c) { return shown(c.leave_channel(st::kChan), done); },
         "leave_channel",
         "{channel: #1}",
         "",
         {},
         "done",
         "Me | | | | | |",
         {Change::channels()},
         "",
         ""},
        {"edit_message leaves the Store to the event",
         general_with_message,
         [](const Client& c) {
             // The reply carries the edited text and the caller gets it, but the window must still
             // show the old one.
             return shown(c.edit_message(st::kChan, st::msg(5), "edited"),
                          [](const model::Message& m) { return m.text; });
         },
         "edit_message",
         "{channel: #1, id: #5, text: \"edited\"}",
         "sent",
         message(5, "edited"),
         "edited",
         "",
         {},
         kActions,
         "res"},
        {"delete_message",
         no_seed,
         [](const Client& c) { return shown(c.delete_message(st::kChan, st::msg(5)), done); },
         "delete_message",
         "{channel: #1, id: #5}",
         "",
         {},
         "done",
         "",
         {},
         "",
         ""},
        {"create_invite",
         no_seed,
         [](const Client& c) {
             // The unset email is sent as nil and the role as a lower-case word.
             return shown(c.create_invite(std::nullopt, model::Role::Member, 14, 50),
                          [](const rpc::Invite& i) { return i.url; });
         },
         "create_invite",
         "{email: nil, role: \"member\", days: 14, max_uses: 50}",
         "invite",
         invite(),
         "https://team.example/i/x",
         "",
         {},
         kActions,
         "res"},
    };
}

// How the server answers: as the row describes, with a reply of another kind, or with an error.
// The trace prints the mode as a number, so 2 is a refusal.
enum class Mode { Expected, Other, Refused };

TEST(Calls, CheckTheReplyKindPutWhatItCarriesIntoTheStoreAndEmit) {
    for (const auto& c : call_cases()) {
        for (auto mode : {Mode::Expected, Mode::Other, Mode::Refused}) {
            SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(mode)));
            const bool any = c.kind.empty();
            // Opened before the engine starts and fresh for each mode, so a warning from an
            // earlier run can't satisfy or spoil a later check.
            tamsel_testing::LogCapture log("info");
            Engine e;
            // The handler refers to c, mode and any, all of which outlive the engine because it is
            // declared after them.
            sign_in(e, [&](const Request& r) -> std::vector<Bytes> {
                if (r.op != c.op) return {};
                switch (mode) {
                    case Mode::Expected:
                        // An empty list leaves the request to the fixture's own answer, which is
                        // of the kind Done, as the expected warning below shows. That will do for
                        // calls that accept any reply.
                        if (any) return {};
                        return {frames::res_ok(r.id, frames::response(c.kind, c.payload))};
                    case Mode::Other:
                        // For the calls that take any reply, a kind that answers none of them.
                        if (any) return {frames::res_ok(r.id, frames::response("pins", list({})))};
                        // For a call that expects a certain kind, the fixture's Done is the
                        // mismatch.
                        return {};
                    case Mode::Refused:
                        return {frames::res_err(r.id, frames::rpc_error("forbidden", "nope"))};
                }
                return {};
            });
            seed(e, c.seed);
            // Taken after seeding, so it already includes what the row put in and can stand for
            // "unchanged".
            const auto before = summary(*e.client->store());

            auto result = e.run(c.call(*e.client));
            // Comparing with a list of one also proves that the request went out once. This holds
            // in all three modes, so neither a refusal nor an unexpected reply leads to another
            // attempt.
            EXPECT_EQ(sent_args(e.server, 0, c.op), std::vector<std::string>{c.args});
            // A reply of another kind is a failure only for calls that look at the kind.
            const bool succeeds = mode == Mode::Expected || (mode == Mode::Other && any);
            if (succeeds) {
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(summary(*e.client->store()), c.after.empty() ? before : c.after);
                EXPECT_EQ(e.changes.others(), c.changes);
            } else {
                // A mismatch gives a general error, while a refusal keeps the server's message:
                // "forbidden" with "nope" becomes "not allowed: nope".
                EXPECT_EQ(result,
                          mode == Mode::Other ? "error: server error" : "error: not allowed: nope");
                // A failed call may not leave a partial update or announce one.
                EXPECT_EQ(summary(*e.client->store()), before);
                EXPECT_TRUE(e.changes.others().empty());
            }
            // The warning names the kind that came instead. It is due only for a mismatch; a
            // refusal is an ordinary error and must not log it.
            if (mode == Mode::Other && !any) {
                EXPECT_TRUE(log.contains({c.target, "unexpected response", c.field + "=Done"}));
            } else {
                EXPECT_FALSE(log.contains({"unexpected response"}));
            }
        }
    }
}

TEST(Calls, AnInboxItemPushedWhileTheListLoadsWinsOverTheListedCopy) {
    Engine e;
    sign_in(e, [](const Request& r) -> std::vector<Bytes> {
        if (r.op != "list_inbox") return {};
        const auto id = r.id;
        MsgpackBuilder event;
        // The pushed copy of k1 is read and the listed one is not, with the same updated_at of 4.
        // Time therefore can't decide between them.
        event.map(2).str("k").str("inbox").str("v").raw(inbox_item("k1", 4, true));
        auto pushed = frames::user_event(kMe, 1, 5, event.bytes());
        auto listed = frames::res_ok(
            id, frames::response("inbox",
                                 list({inbox_item("k1", 4, false), inbox_item("k2", 3, false)})));
        // The order matters: the event goes out before the reply, so it reaches the Store while
        // the call is still waiting for its list.
        return {pushed, listed};
    });
    seed(e, no_seed);
    auto items = e.run(e.client->list_inbox(false, std::nullopt));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_FALSE((*items)[0].read);  // the caller shows the list as the server gave it
    auto s = e.client->store();
    // k1 comes from the push and k2 from the list, so merging must add the missing item without
    // touching the one already there. k1 stands first because 4 is newer than 3.
    ASSERT_EQ(s->inbox.size(), 2u);
    EXPECT_EQ(s->inbox[0].key, "k1");
    EXPECT_TRUE(s->inbox[0].read);
    EXPECT_EQ(s->inbox[1].key, "k2");
}

TEST(Calls, WaitOnlineReturnsAtOnceWhileConnected) {
    Engine e;
    sign_in(e, {});
    // There is nothing to compare: the test passes by returning. A wait for the next connection
    // signal would not end here, as the connection is already up.
    e.run(e.client->wait_online());
}

TEST(Calls, WaitOnlineReturnsWhenTheConnectionComesUp) {
    Engine e;
    std::promise<void> go;
    // Shared, so that the server script can hold its own copy and wait on it again for a further
    // connection.
    auto released = go.get_future().share();
    e.server.on_connection([released](Peer& peer) {
        released.wait();
        send_hello(peer);
        // Goes on taking frames after the hello instead of ending the script at once.
        while (peer.next_frame(200ms)) {
        }
    });
    auto options = fast();
    // The hello is held back on purpose. A limit longer than the waits below keeps the client from
    // giving up on this connection first.
    options.hello_timeout = 10s;
    e.start("tok", options);
    auto waiting = asio::co_spawn(e.app.context, e.client->wait_online(), asio::use_future);
    // The socket is open and the hello held back: still offline.
    ASSERT_TRUE(wait_until([&] { return !e.server.frames(0).empty(); }));
    // Waiting for zero seconds is a plain look: timeout means that wait_online has not finished.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    go.set_value();
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

// Whether the thread of this process is asleep, as one waiting for a lock is.
bool thread_blocked(pid_t tid) {
    // Linux only. If the thread has gone, the text stays empty and the answer is false.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The state follows the parenthesised name, which may itself hold spaces.
    const auto name_end = text.rfind(')');
    // The state letter stands two places after the last closing parenthesis: in "12 (a b) S" that
    // is at 7 and the letter at 9. S is an interruptible sleep.
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// Stages the narrow case by holding the status lock, which lets the test place a whole connect and
// disconnect between two steps of the waiter.
TEST(Calls, WaitOnlineSeesAConnectionMadeBetweenItsRegistrationAndItsCheck) {
    Engine e;
    e.start();  // no server script: the engine stays offline
    auto& inner = *e.client->inner();
    std::promise<pid_t> started;
    // Declared outside the block because it is waited on after the lock is released; waiting
    // inside would leave the waiter stuck on the lock.
    std::future<void> waiting;
    {
        // The waiter registers, then stops at the status check. Meanwhile the connection comes
        // up and drops again, so the check reads "offline": only the registration made before it
        // lets the waiter see the signal it missed.
        std::lock_guard lock(inner.status_mutex);
        // Kept so that the same value can be put back before the waiter reads it.
        const auto offline = inner.status;
        // If the engine were online already, wait_online could return from its check and the test
        // would prove nothing.
        ASSERT_NE(offline, tamsel_core::client::kConnected);
        waiting = asio::co_spawn(
            e.app.context,
            [&started, client = *e.client]() -> asio::awaitable<void> {
                // Read inside the coroutine, since the thread that matters is the one running it,
                // not the test's. It is announced before the wait because that thread is about to
                // block.
                started.set_value(::gettid());
                co_await client.wait_online();
            },
            asio::use_future);
        // The few steps from the signal above to the registration run on their own, until the
        // waiter's thread blocks on the status lock held here.
        // Asleep at three looks in a row: a moment's wait for the allocator's lock is not it.
        const pid_t waiter = started.get_future().get();
        int asleep = 0;
        // A look that finds the thread running starts the count again: asleep, running, asleep,
        // asleep, asleep counts 1, 0, 1, 2, 3. Going on too early would send the signal before the
        // registration.
        ASSERT_TRUE(wait_until([&] {
            asleep = thread_blocked(waiter) ? asleep + 1 : 0;
            return asleep >= 3;
        }));
        // Connected, signal and offline again all happen under the lock, so the waiter's check
        // can't catch the moment in between. Resetting the status after the unlock would let it
        // see "connected" and pass without its registration.
        inner.status = tamsel_core::client::kConnected;
        inner.online.notify_all();
        inner.status = offline;
    }
    // A waiter that registered after its check would have missed the signal and still be waiting
    // when the five seconds run out.
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
}

}  // namespace

}  // namespace calls_test

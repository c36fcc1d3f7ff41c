// The user's actions: the optimistic change, the request, and the undo when it fails.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../src/client/inner.hpp"
#include "engine_fixture.hpp"
#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"

namespace actions_test {

namespace {

using namespace engine_testing;
namespace st = store_testing;
namespace model = tamsel_proto::model;
using tamsel_core::store::Store;
using Bytes = std::vector<std::uint8_t>;

// The arguments of the last request of the operation, once there is one.
std::optional<std::string> sent(Engine& e, std::string_view op) {
    // The request leaves on the engine's own threads after the action has returned, so this waits
    // before it reads. When none comes the result is nullopt, which equals no expected string, and
    // back() is not called on an empty list.
    if (!wait_for_requests(e.server, 0, op, 1)) return std::nullopt;
    return sent_args(e.server, 0, op).back();
}

// A request of the test's own there and back, so that what the server sent before has been
// dispatched.
void round_trip(Engine& e) {
    // ListChannels touches nothing the tests look at. The ASSERT inside a helper ends only the
    // helper: after a failed trip the calling test carries on with its own checks.
    auto r = e.request(rpc::op::ListChannels{});
    ASSERT_TRUE(r) << r.error().display();
}

// Looks for an equal Change, its ids included. Neither the order nor repeats matter, so callers
// that need an exact count compare the size of the list.
bool has(const std::vector<Change>& changes, const Change& c) {
    return std::find(changes.begin(), changes.end(), c) != changes.end();
}

// The signed-in user as a typed id, to compare with what an action writes in the user's name, such
// as who pinned a message.
const tamsel_proto::ids::UserId kMeId{kMe};

// Fields not set here keep their defaults, and some cases lean on that: set_notify expects a fresh
// channel to show as "1 heard", so its level starts at 1 and it is not muted.
model::ChannelState channel_state(const tamsel_proto::ids::ChannelId& id) {
    model::ChannelState s;
    s.channel.id = id;
    s.channel.name = "general";
    return s;
}

// kChan with message 5 in its loaded window.
void channel_with_message(Store& s) {
    // The window alone is not enough. Pinning also changes the channel's count of pins, and the
    // probes of the pin cases read that count without a null check.
    s.channels.upsert(channel_state(st::kChan));
    auto& w = s.windows[st::kChan];
    w.loaded = true;
    w.entries.push_back({st::message(5, 5)});
}

// One number serves as the message's number, its sequence and the time of the update. An item made
// with 7 therefore moves its channel's read marker to 7 once it is marked done. With a root the
// item belongs to a thread, and the thread's marker moves instead.
model::InboxItem inbox_item(std::string key, std::int64_t seq,
                            std::optional<tamsel_proto::ids::MessageId> root = std::nullopt) {
    model::InboxItem i;
    i.key = std::move(key);
    i.channel = st::kChan;
    i.thread_root = root;
    i.message = st::message(static_cast<unsigned>(seq), seq);
    i.updated_at = seq;
    return i;
}

// The done flag stays at its default, which the complete_saved case reads as "open".
model::SavedItem saved_item(unsigned n) {
    model::SavedItem i;
    i.message = st::message(n, n);
    return i;
}

// Gives the first entry of the window, whatever its number, so it fits only stores seeded with
// message 5 first. It is null without a window or entries. The pointer leads into the Store, so it
// must not outlive the one passed in.
const model::Message* message_5(const Store& s) {
    auto w = s.windows.find(st::kChan);
    return w == s.windows.end() || w->second.entries.empty() ? nullptr
                                                             : &w->second.entries[0].message();
}

// One row of the table that the first test runs twice, once with the request accepted and once
// with it refused. A new action is covered by adding a row; the test body stays the same.
struct ActionCase {
    std::string name;
    std::function<void(Store&)> seed;
    std::function<void(const Client&)> act;
    // What of the Store the action changes, as text.
    std::function<std::string(const Store&)> probe;
    // What the probe gives on the seeded Store and right after the action. When a refused action
    // is undone, the probe must give `before` again, so it should show each part the undo has to
    // restore.
    std::string before, after;
    // Each of these must be announced, others may be too. An empty list means the action leaves
    // the Store alone, and then no Change at all may reach the probe.
    std::vector<Change> changes;
    // The arguments as sent_args writes them: ids as # and a number, an option left out as nil.
    std::string op, args;
    // False for actions that keep their change even when the server refuses it.
    bool undoes = false;
    // The log target and message of a refused request. The message must also be missing from the
    // log when the request is accepted.
    std::string target, failure;
};

std::vector<ActionCase> action_cases() {
    // A change to message 5 is announced for its channel and for the thread under it, as views of
    // both may show the message.
    const auto chan = Change::channel(st::kChan);
    const auto thread5 = Change::thread(st::msg(5));
    return {
        {"set_notify",
         [](Store& s) { s.channels.upsert(channel_state(st::kChan)); },
         [](const Client& c) { c.set_notify(st::kChan, model::NotifyLevel::Everything, true); },
         [](const Store& s) {
             // The level is shown as its number. Everything is 0, so the case goes from "1 heard"
             // to "0 muted" and shows both settings moving in one step.
             auto* c = s.channels.find(st::kChan);
             return std::to_string(static_cast<int>(c->notify)) + (c->muted ? " muted" : " heard");
         },
         "1 heard",
         "0 muted",
         {Change::channels()},
         "set_notify",
         "{channel: #1, level: \"everything\", muted: true}",
         true,
         "tamsel_core::client::pins",
         "changing notifications failed"},
        {"pin",
         channel_with_message,
         [](const Client& c) { c.pin(st::kChan, st::msg(5), true); },
         [](const Store& s) {
             // Shows who pinned beside the channel's count, since an undo has to put back both:
             // "none 0" becomes "me 1" and, when refused, "none 0" again.
             const auto* m = message_5(s);
             std::string by = m->pinned ? (m->pinned->by == kMeId ? "me" : "other") : "none";
             return by + " " + std::to_string(s.channels.find(st::kChan)->pins);
         },
         "none 0",
         "me 1",
         {chan, thread5, Change::channels()},
         "pin_message",
         "{channel: #1, message: #5, pin: true}",
         true,
         "tamsel_core::client::pins",
         "pinning failed"},
        {"unpin",
         [](Store& s) {
             channel_with_message(s);
             // Someone else's pin with a time of its own. A refused unpin must bring back this
             // very pin; one made anew in the user's name would not show 77 in the probe.
             s.windows[st::kChan].entries[0].edit().pinned = model::Pin{st::kOther, 77};
             s.channels.find(st::kChan)->pins = 1;
         },
         [](const Client& c) { c.pin(st::kChan, st::msg(5), false); },
         [](const Store& s) {
             const auto* m = message_5(s);
             std::string at = m->pinned ? std::to_string(m->pinned->at) : "none";
             return at + " " + std::to_string(s.channels.find(st::kChan)->pins);
         },
         "77 1",
         "none 0",
         {chan, thread5, Change::channels()},
         "pin_message",
         "{channel: #1, message: #5, pin: false}",
         true,
         "tamsel_core::client::pins",
         "pinning failed"},
        {"toggle_reaction adds",
         channel_with_message,
         [](const Client& c) { c.toggle_reaction(st::kChan, st::msg(5), "👍"); },
         [](const Store& s) { return std::to_string(message_5(s)->reactions.size()); },
         "0",
         "1",
         {chan, thread5},
         "add_reaction",
         "{channel: #1, message: #5, emoji: \"👍\"}",
         true,
         "tamsel_core::client::actions",
         "reaction failed"},
        {"toggle_reaction removes",
         [](Store& s) {
             channel_with_message(s);
             // The user's own reaction makes the toggle a removal. As nobody else reacted with
             // this emoji, the whole entry has to go, which the size going from 1 to 0 shows.
             s.windows[st::kChan].entries[0].edit().reactions.push_back({"👍", {kMeId}});
         },
         [](const Client& c) { c.toggle_reaction(st::kChan, st::msg(5), "👍"); },
         [](const Store& s) { return std::to_string(message_5(s)->reactions.size()); },
         "1",
         "0",
         {chan, thread5},
         "remove_reaction",
         "{channel: #1, message: #5, emoji: \"👍\"}",
         true,
         "tamsel_core::client::actions",
         "reaction failed"},
        {"save_draft",
         [](Store&) {},
         [](const Client& c) { c.save_draft(st::kChan, st::msg(3), " hi "); },
         [](const Store& s) {
             // The brackets make the blanks around the text visible: the draft is stored and sent
             // as typed, not trimmed.
             const auto* d = s.draft(st::kChan, st::msg(3));
             return d ? "[" + d->text + "]" : "none";
         },
         "none",
         "[ hi ]",
         {Change::home()},
         "save_draft",
         "{channel: #1, thread_root: #3, text: \" hi \"}",
         false,
         "tamsel_core::client::inbox",
         "saving the draft failed"},
        {"update_inbox",
         [](Store& s) {
             // Two items, so that the probe also shows the one not named staying as it was. Only
             // "b" changes, from "b-- " to "br- ": read is set, while done, given as nullopt, is
             // left alone.
             s.inbox.push_back(inbox_item("a", 4));
             s.inbox.push_back(inbox_item("b", 3));
         },
         [](const Client& c) { c.update_inbox({"b"}, true, std::nullopt); },
         [](const Store& s) {
             std::string out;
             for (const auto& i : s.inbox)
                 out += i.key + (i.read ? "r" : "-") + (i.done ? "d " : "- ");
             return out;
         },
         "a-- b-- ",
         "a-- br- ",
         {Change::home()},
         "update_inbox",
         "{keys: [\"b\"], read: true, done: nil}",
         false,
         "tamsel_core::client::inbox",
         "updating the inbox failed"},
        {"complete_saved",
         [](Store& s) { s.saved[st::msg(5)] = saved_item(5); },
         [](const Client& c) { c.complete_saved(st::msg(5), true); },
         [](const Store& s) { return s.saved.at(st::msg(5)).done ? "done" : "open"; },
         "open",
         "done",
         {Change::home()},
         "complete_saved",
         "{message: #5, done: true}",
         false,
         "tamsel_core::client::inbox",
         "completing a saved message failed"},
        {"complete_saved unknown",
         [](Store&) {},
         [](const Client& c) { c.complete_saved(st::msg(5), true); },
         [](const Store& s) { return std::to_string(s.saved.size()); },
         "0",
         "0",
         {Change::home()},
         "complete_saved",
         "{message: #5, done: true}",
         false,
         "tamsel_core::client::inbox",
         "completing a saved message failed"},
        {"unsave",
         [](Store& s) { s.saved[st::msg(5)] = saved_item(5); },
         [](const Client& c) { c.unsave(st::msg(5)); },
         [](const Store& s) { return std::to_string(s.saved.size()); },
         "1",
         "0",
         {Change::home()},
         "unsave",
         "{message: #5}",
         false,
         "tamsel_core::client::inbox",
         "unsaving failed"},
        {"unsave unknown",
         [](Store&) {},
         [](const Client& c) { c.unsave(st::msg(5)); },
         [](const Store& s) { return std::to_string(s.saved.size()); },
         "0",
         "0",
         {Change::home()},
         "unsave",
         "{message: #5}",
         false,
         "tamsel_core::client::inbox",
         "unsaving failed"},
        {"mark_unread leaves the Store to the server",
         [](Store& s) {
             auto state = channel_state(st::kChan);
             // The marker stays at 9 although 4 is sent. This action makes no optimistic change,
             // so both texts are "9" and the list of changes is empty.
             state.last_read_seq = 9;
             s.channels.upsert(state);
         },
         [](const Client& c) { c.mark_unread(st::kChan, 4); },
         [](const Store& s) { return std::to_string(s.channels.find(st::kChan)->last_read_seq); },
         "9",
         "9",
         {},
         "mark_unread",
         "{channel: #1, seq: 4}",
         false,
         "tamsel_core::client::actions",
         "mark unread failed"},
        {"decline_call of another channel's ring",
         [](Store& s) {
             // The ring is for kChan while the action declines channel 2. The ring goes quiet all
             // the same, and the request names the channel that was passed in.
             s.ring = tamsel_core::store::Ring{st::kChan, st::call(1), st::kOther, {}};
         },
         [](const Client& c) { c.decline_call(st::channel(2)); },
         [](const Store& s) { return s.ring ? "ringing" : "quiet"; },
         "ringing",
         "quiet",
         {Change::calls()},
         "decline_call",
         "{channel: #2}",
         false,
         "tamsel_core::client::actions",
         "declining the huddle failed"},
    };
}

// Records the probe's text at every Change, keeping each new value once. The listener outlives
// the log, so what it writes to is shared.
struct ProbeLog {
    // Written by the listener, which also runs when an answer arrives, and read by the test's
    // thread; the mutex guards the list between them.
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> values;
    };
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    // Attach after seeding, or the seed's own changes are recorded too. The client is captured by
    // address and so has to outlive the calls to the listener.
    void attach(const Client& client, std::function<std::string(const Store&)> probe) {
        const Client* engine = &client;
        client.on_change(std::make_shared<const std::function<void(Change)>>(
            [seen = seen, engine, probe = std::move(probe)](Change c) {
                // Connection news comes at moments the action does not decide. Probing then could
                // record the starting text first, and the first value would no longer be the
                // action's effect.
                if (c.kind == Change::Kind::Status) return;
                // The text is made before the lock is taken, so the mutex is not held during calls
                // into the client.
                std::string now = probe(*engine->store());
                std::lock_guard lock(seen->mutex);
                // Only a repeat of the last value is dropped. The three Changes of a pin leave one
                // "me 1", yet a return to an earlier text counts: a refused pin leaves "me 1",
                // "none 0".
                if (seen->values.empty() || seen->values.back() != now) seen->values.push_back(now);
            }));
    }
    std::vector<std::string> values() {
        std::lock_guard lock(seen->mutex);
        return seen->values;
    }
};

// Every case gets a fresh engine for each of its two runs, so nothing is carried over. The checks
// follow the action in time: the Store at once, then the request, then what the answer does.
TEST(Actions, ChangeAtOnceSendOneRequestAndUndoWhatTheyMustOnFailure) {
    for (const auto& c : action_cases()) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(c.name + (fail ? " refused" : " accepted"));
            // Declared before the engine and so destroyed after it: lines the engine logs while it
            // shuts down still find the capture in place.
            tamsel_testing::LogCapture log("info");
            Engine e;
            // Only the operation under test is refused, and only in the failing run. An empty list
            // leaves a request to the fixture's usual answer, which round_trip relies on.
            sign_in(e, [&](const Request& r) -> std::vector<Bytes> {
                if (r.op == c.op && fail)
                    return {frames::res_err(r.id, frames::rpc_error("forbidden", "nope"))};
                return {};
            });
            seed(e, c.seed);
            // Proves the seed and the defaults it leans on, so that a wrong starting state is not
            // mistaken for a failing action.
            EXPECT_EQ(c.probe(*e.client->store()), c.before);
            ProbeLog probes;
            probes.attach(*e.client, c.probe);

            c.act(*e.client);
            std::vector<std::string> expected;
            if (!c.changes.empty()) {
                // There is no waiting here on purpose: the Change has to be out before the action
                // returns. The ASSERT also keeps front() from being called on an empty list.
                ASSERT_FALSE(probes.values().empty());
                EXPECT_EQ(probes.values().front(), c.after);
                expected.push_back(c.after);
            }
            for (const auto& change : c.changes) EXPECT_TRUE(has(e.changes.others(), change));
            EXPECT_EQ(sent(e, c.op), c.args);

            if (fail) {
                // The refusal arrives later, so its log line is waited for. The server's
                // "forbidden" with the text "nope" reads as "not allowed: nope".
                EXPECT_TRUE(wait_until([&] {
                    return log.contains({c.target, c.failure, "err=\"not allowed: nope\""});
                }));
                if (c.undoes) {
                    expected.push_back(c.before);
                    // The undo is waited for by itself, as the log line does not say whether the
                    // Store has already been put back.
                    EXPECT_TRUE(wait_until([&] { return probes.values().size() == 2; }));
                }
            } else {
                // A check that something did not happen needs a point in time. Once this later
                // request is answered, a failure caused by the earlier one would be in the log.
                round_trip(e);
                EXPECT_FALSE(log.contains({c.failure}));
            }
            // Exactly one: a refused request is not sent again.
            EXPECT_EQ(sent_args(e.server, 0, c.op).size(), 1u);
            // Compares the whole sequence, so a passing flicker fails as well, such as an accepted
            // action that is put back for a moment.
            EXPECT_EQ(probes.values(), expected);
            EXPECT_EQ(c.probe(*e.client->store()), c.undoes && fail ? c.before : c.after);
        }
    }
}

TEST(Actions, WithoutConnectionUndoingActionsRevertAtOnceAndTheOthersKeepTheirChange) {
    tamsel_testing::LogCapture log("info");
    Engine e;
    e.start();
    seed(e, [](Store& s) {
        // No sign-in happens here to supply the user, and a reaction does nothing without one.
        s.me.emplace();
        s.me->id = kMeId;
        s.me->name = "Me";
        s.me->handle = "me";
        channel_with_message(s);
    });
    ProbeLog probes;
    probes.attach(*e.client, [](const Store& s) {
        // Reactions first, drafts second. The reaction gives "1 0" and its undo "0 0"; the draft
        // then gives "0 1" and stays, although its request fails too.
        return std::to_string(message_5(s)->reactions.size()) + " " +
               std::to_string(s.drafts.size());
    });
    e.client->toggle_reaction(st::kChan, st::msg(5), ":wave:");
    // The undo must be through before the draft is saved, else the two could overlap and record "1
    // 1".
    EXPECT_TRUE(wait_until([&] { return probes.values().size() == 2; }));
    e.client->save_draft(st::kChan, std::nullopt, "later");
    // Waits for the failure before the values are compared; had it taken the draft away, a fourth
    // value "0 0" would follow.
    EXPECT_TRUE(wait_until([&] {
        return log.contains({"saving the draft failed", "err=\"not connected\""});
    }));
    EXPECT_EQ(probes.values(), (std::vector<std::string>{"1 0", "0 0", "0 1"}));
    EXPECT_TRUE(
        log.contains({"tamsel_core::client::actions", "reaction failed", "err=\"not connected\""}));
}

TEST(Actions, NothingHappensWithoutTheUserOrTheChannelState) {
    Engine e;
    e.start();
    seed(e, [](Store& s) {
        // Neither the user nor the channel's state is there, while message 5 is. The pin and the
        // reaction thus have a target and must still leave it alone.
        s.me.reset();
        auto& w = s.windows[st::kChan];
        w.entries.push_back({st::message(5, 5)});
    });
    e.client->pin(st::kChan, st::msg(5), true);
    e.client->toggle_reaction(st::kChan, st::msg(5), "👍");
    e.client->set_notify(st::kChan, model::NotifyLevel::Nothing, true);
    // No keys name no items, so this must announce nothing, even with both options given.
    e.client->update_inbox({}, true, true);
    EXPECT_TRUE(e.changes.others().empty());
    auto s = e.client->store();
    EXPECT_FALSE(s->windows.at(st::kChan).entries[0].message().pinned);
    EXPECT_TRUE(s->windows.at(st::kChan).entries[0].message().reactions.empty());
}

TEST(Actions, TwoQuickReactionsAddThenRemoveWithTwoRequests) {
    Engine e;
    sign_in(e, {});
    seed(e, channel_with_message);
    e.client->toggle_reaction(st::kChan, st::msg(5), "👍");
    // Works on the Store as the first call left it, before any answer: the reaction is already
    // there, so this one removes it and sends the opposite operation.
    e.client->toggle_reaction(st::kChan, st::msg(5), "👍");
    EXPECT_TRUE(sent(e, "add_reaction"));
    EXPECT_TRUE(sent(e, "remove_reaction"));
    // Lets the answers be dispatched first, so that the last check also shows that neither of them
    // brings the reaction back.
    round_trip(e);
    EXPECT_TRUE(e.client->store()->windows.at(st::kChan).entries[0].message().reactions.empty());
}

TEST(Actions, DraftsAreSavedOnlyWhenTheyChangeAndBlankOnesRemoved) {
    // The steps share one engine and build on each other: the text stored by one step is what the
    // next is compared with, so their order matters.
    struct Step {
        std::string text;
        std::string stored;  // after the step; "-" for none
        bool sends;
    };
    const std::vector<Step> steps = {
        {"", "-", false},                 // nothing stored, nothing to clear
        {" \t\u3000\u00a0", "-", false},  // Unicode white space only is blank too
        {"  draft ", "  draft ", true},   // kept as typed
        {"  draft ", "  draft ", false},  // unchanged
        {"draft", "draft", true},         // trimming counts as a change
        {"\u2003\n", "-", true},          // cleared: removed, and sent as given
        {"\n", "-", false},
    };
    Engine e;
    sign_in(e, {});
    seed(e, [](Store&) {});
    std::size_t saves = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("[" + step.text + "]");
        // Counted before the step, as the list holds the changes of all earlier steps too.
        auto changes = e.changes.others().size();
        e.client->save_draft(st::kChan, std::nullopt, step.text);
        {
            auto s = e.client->store();
            const auto* d = s->draft(st::kChan, std::nullopt);
            EXPECT_EQ(d ? d->text : "-", step.stored);
            if (d) {
                EXPECT_EQ(d->key, model::Draft::key_for(st::kChan, std::nullopt));
            }
        }
        // One Change for a step that sends and none for one that does not. It is read without
        // waiting, since the draft is stored before save_draft returns.
        EXPECT_EQ(e.changes.others().size(), changes + (step.sends ? 1 : 0));
        if (step.sends) {
            // The number of requests expected so far. Waiting for exactly this many makes back()
            // below the request of this step; over the table it ends at 3.
            ++saves;
            ASSERT_TRUE(
                wait_until([&] { return sent_args(e.server, 0, "save_draft").size() == saves; }));
            EXPECT_EQ(sent_args(e.server, 0, "save_draft").back(),
                      "{channel: #1, thread_root: nil, text: \"" + step.text + "\"}");
        }
    }
    // Steps that should send nothing were not waited for. After this trip a stray request of
    // theirs would have arrived and would make the count larger than expected.
    round_trip(e);
    EXPECT_EQ(sent_args(e.server, 0, "save_draft").size(), saves);
}

TEST(Actions, InboxItemsMarkedDoneMoveTheReadMarkersAndOnlyReadOnesDoNot) {
    Engine e;
    sign_in(e, {});
    seed(e, [](Store& s) {
        // The marker starts at 2 with messages up to 20. The item "old" at 1 thus lies behind it
        // and the others ahead, so both directions are tried.
        auto state = channel_state(st::kChan);
        state.last_seq = 20;
        state.last_read_seq = 2;
        state.unread = 5;
        s.channels.upsert(state);
        s.follows[st::msg(3)] = {st::kChan, 4, true};
        s.inbox = {inbox_item("a", 7), inbox_item("t", 9, st::msg(3)), inbox_item("r", 12),
                   inbox_item("old", 1)};
    });
    // Three items in one call, each with its own effect: "a" moves the channel's marker, "t" that
    // of its thread, and "old" moves none.
    e.client->update_inbox({"a", "t", "old"}, false, true);
    {
        auto s = e.client->store();
        for (const auto& i : s->inbox) {
            if (i.key == "r") continue;
            EXPECT_TRUE(i.done) << i.key;
            EXPECT_FALSE(i.read) << i.key;  // the read option wins over done's
        }
        // From 2 to 7, the place of "a". The 9 of "t" counts for its thread only, the 1 of "old"
        // does not pull the marker back, and "r" at 12 was not named.
        EXPECT_EQ(s->channels.find(st::kChan)->last_read_seq, 7);
    }
    auto inbox = sent(e, "update_inbox");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(*inbox, "{keys: [\"a\", \"t\", \"old\"], read: false, done: true}");
    auto thread = sent(e, "mark_thread_read");
    ASSERT_TRUE(thread);
    EXPECT_EQ(*thread, "{channel: #1, root: #3, seq: 9}");
    auto read = sent(e, "mark_read");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "{channel: #1, seq: 7}");

    // Marks "r" read without done. Its 12 lies beyond the marker at 7, so a marker moved by
    // mistake would show below.
    e.client->update_inbox({"r"}, true, std::nullopt);
    EXPECT_TRUE(wait_until([&] { return sent_args(e.server, 0, "update_inbox").size() == 2; }));
    // Before counting what must not have been sent, the server's answers are let through.
    round_trip(e);
    EXPECT_EQ(sent_args(e.server, 0, "mark_read").size(), 1u);
    EXPECT_EQ(sent_args(e.server, 0, "mark_thread_read").size(), 1u);
    EXPECT_EQ(e.client->store()->channels.find(st::kChan)->last_read_seq, 7);
}

// The operations of the requests the engine sent on its first connection, in the order sent.
std::vector<std::string> ops_in_order(const Engine& e, const std::set<std::string>& of) {
    // sent_args looks at one operation at a time and cannot tell which of two operations came
    // first; this keeps their common order. Frames that are not requests are skipped.
    std::vector<std::string> out;
    for (const auto& f : e.server.frames(0))
        if (auto r = read_request(f); r && of.contains(r->op)) out.push_back(r->op);
    return out;
}

TEST(Actions, TheRequestsOfQuickActionsLeaveInTheOrderTheyWereTaken) {
    Engine e;
    sign_in(e, {});
    seed(e, [](Store& s) { s.inbox = {inbox_item("a", 7)}; });
    constexpr int kCalls = 20;
    {
        // The engine's threads are busy, as on a loaded machine, while the person acts.
        RuntimeHold hold(*e.client);
        // Done alternates between true and false, so two neighbouring requests that changed places
        // would both show a wrong value.
        for (int i = 0; i < kCalls; ++i) e.client->update_inbox({"a"}, std::nullopt, i % 2 == 0);
    }
    // The hold has ended with its block, so the engine's threads can send now. The ASSERT guards
    // the indexing of args below.
    ASSERT_TRUE(wait_for_requests(e.server, 0, "update_inbox", kCalls));
    const auto args = sent_args(e.server, 0, "update_inbox");
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(args[i], std::string("{keys: [\"a\"], read: nil, done: ") +
                               (i % 2 == 0 ? "true" : "false") + "}")
            << i;
}

// A view awaits some calls for their answer; each request leaves when the call is made, however
// late and in whatever order the tasks awaiting the answers run.
TEST(Actions, AwaitedCallsLeaveInTheOrderTheyWereMade) {
    Engine e;
    sign_in(e, {});
    seed(e, [](Store& s) { s.channels.upsert(channel_state(st::kChan)); });
    constexpr int kCalls = 6;
    // Holds the calls before anything awaits them. Making a call and awaiting it are thus apart in
    // time, which is the difference this test is about.
    std::vector<boost::asio::awaitable<tamsel_core::client::Outcome<std::monostate>>> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(
            e.client->change_notify(st::kChan, model::NotifyLevel::Everything, i % 2 == 0));
    // Atomic, as it is raised by coroutines on the context and read by the test's thread.
    std::atomic<int> done{0};
    // Started from the last to the first. If a request left only when its call is awaited, the
    // arguments would arrive in reverse.
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
        boost::asio::co_spawn(
            e.app.context,
            [](auto call, std::atomic<int>& done) -> boost::asio::awaitable<void> {
                // The coroutine takes the call as a parameter and captures nothing. Its parameters
                // live in its own frame, while captures would go with the temporary lambda before
                // the coroutine resumes.
                co_await std::move(call);
                ++done;
            }(std::move(*call), done),
            boost::asio::detached);
    ASSERT_TRUE(wait_until([&] { return done.load() == kCalls; }));
    const auto args = sent_args(e.server, 0, "set_notify");
    // An ASSERT, since the loop below reads six entries by index.
    ASSERT_EQ(args.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i)
        EXPECT_EQ(args[i], std::string("{channel: #1, level: \"everything\", muted: ") +
                               (i % 2 == 0 ? "true" : "false") + "}")
            << i;
}

// The server tells of each notification change before it answers it. The person's later
// choice is not put back by the news of an earlier one still on its way.
TEST(Actions, TheServersNewsOfAnEarlierNotificationChoiceLeavesTheLaterOneShown) {
    Engine e;
    // Numbers the user's events from 1 on; the second choice's news is number 2, which the test
    // waits for at its end.
    std::int64_t user_seq = 0;
    sign_in(e, [&](const Request& r) -> std::vector<std::vector<std::uint8_t>> {
        if (r.op != "set_notify") return {};
        tamsel_testing::MsgpackBuilder notify;
        notify.map(2).str("k").str("notify").str("v").map(3);
        notify.str("channel").bin(st::kChan.bytes()).str("level").str("everything");
        // Echoes the choice of this very request, so the first event says muted and the second
        // not. The first is the stale news that must not show.
        notify.str("muted").boolean(r.args.get("muted")->boolean);
        return {frames::user_event(kMe, ++user_seq, 1000, notify.bytes()),
                frames::res_ok(r.id, frames::done())};
    });
    seed(e, [](Store& s) { s.channels.upsert(channel_state(st::kChan)); });
    std::mutex mutex;
    std::vector<bool> shown;
    e.client->on_change(std::make_shared<const std::function<void(Change)>>([&](Change c) {
        if (c.kind != Change::Kind::Channels) return;
        // The Store is read before the lock is taken, so no call into the client happens while the
        // mutex is held.
        const bool muted = e.client->store()->channels.find(st::kChan)->muted;
        std::lock_guard lock(mutex);
        shown.push_back(muted);
    }));
    {
        // Both requests are queued before the server hears of the first.
        RuntimeHold hold(*e.client);
        e.client->set_notify(st::kChan, model::NotifyLevel::Everything, true);
        e.client->set_notify(st::kChan, model::NotifyLevel::Everything, false);
        std::lock_guard lock(mutex);
        // The first choice rightly showed as muted for a moment. Only what is shown from here on
        // counts, when the news and the answers begin to arrive.
        shown.clear();
    }
    // First no choice may be left unanswered, then both events must have been taken in. Only after
    // that can no late news change the list checked below.
    ASSERT_TRUE(wait_until([&] { return e.client->store()->notify_unanswered.empty(); }));
    EXPECT_TRUE(wait_until([&] { return e.client->store()->user_seq == 2; }));
    EXPECT_FALSE(e.client->store()->channels.find(st::kChan)->muted);
    std::lock_guard lock(mutex);
    // The final state alone would miss a short jump back to muted, so every value shown since the
    // clearing is checked.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 0);
}

TEST(Actions, AnUndoneItemsStateLeavesAfterEveryReadMarkAlreadyUnderWay) {
    Engine e;
    // The read marks stay unanswered, so the flush that sent the first still holds the rest.
    e.server.on_connection(answering([](Peer& peer, const Request& r) {
        // Every other operation is answered, so only the read marks are held up.
        if (r.op != "mark_read") peer.send_binary(frames::res_ok(r.id, frames::done()));
    }));
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    seed(e, [](Store& s) {
        // Two channels, as a marker belongs to one channel: marking "a" and "b" done needs two
        // mark_read requests, and the second is the one still held.
        for (const auto& id : {st::kChan, st::channel(2)}) {
            auto state = channel_state(id);
            state.last_seq = 20;
            state.last_read_seq = 2;
            s.channels.upsert(state);
        }
        s.inbox = {inbox_item("a", 7), inbox_item("b", 8)};
        // The helper puts items into kChan, so "b" is moved to the second channel by hand.
        s.inbox[1].channel = st::channel(2);
    });
    e.client->update_inbox({"a", "b"}, std::nullopt, true);
    // Goes on as soon as the first mark has arrived, while the second may still be waiting in the
    // client.
    ASSERT_TRUE(wait_for_requests(e.server, 0, "mark_read", 1));
    // Undone while the marks are under way: the server must hear both positions before the
    // items are unread again, else a late mark would read them once more.
    e.client->update_inbox({"a", "b"}, false, false);
    ASSERT_TRUE(wait_for_requests(e.server, 0, "update_inbox", 2));
    ASSERT_TRUE(wait_for_requests(e.server, 0, "mark_read", 2));
    // The counts waited for above say nothing of the order. The second update_inbox has to come
    // last, after both marks, although it was asked for while they were under way.
    EXPECT_EQ(ops_in_order(e, {"mark_read", "update_inbox"}),
              (std::vector<std::string>{"update_inbox", "mark_read", "mark_read", "update_inbox"}));
}

TEST(Actions, JoinedTakesOnlyAChannelReply) {
    tamsel_testing::LogCapture log("info");
    Engine e;
    e.start();
    // A valid reply of the wrong kind. It becomes a general server error for the caller and leaves
    // both the Store and its listeners untouched.
    auto wrong = e.client->joined(rpc::response::Done{});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "server error");
    EXPECT_TRUE(log.contains({"tamsel_core::client::actions", "unexpected response", "res=Done"}));
    EXPECT_TRUE(e.client->store()->channels.empty());
    EXPECT_TRUE(e.changes.others().empty());

    auto joined = e.client->joined(rpc::response::Channel{channel_state(st::channel(2))});
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->channel.id, st::channel(2));
    EXPECT_TRUE(e.client->store()->channels.contains(st::channel(2)));
    // The whole list is compared: one Change from the good reply, and none left behind by the
    // wrong one.
    EXPECT_EQ(e.changes.others(), std::vector<Change>{Change::channels()});
}

}  // namespace

}  // namespace actions_test

// The requests of the main road, one table per family, through the engine's own requests.

#include <algorithm>
#include <functional>
#include <variant>

#include "support.hpp"

namespace devserver_testing {
namespace requests_test {

using tamsel_testing::wait_until;
namespace op = rpc::op;
namespace res = rpc::response;

// The position of Kind in the Response variant, found at compile time by trying one alternative
// after another. It equals what index() returns for a reply of that kind: the third alternative
// gives 2. A type that isn't in the variant runs past its end and does not compile.
template <class Kind, std::size_t I = 0>
constexpr std::size_t kind_index() {
    // It has to be if constexpr: with a plain if, the recursive call would be instantiated even
    // after a match, and the search would run off the end of the variant.
    if constexpr (std::is_same_v<std::variant_alternative_t<I, rpc::Response>, Kind>)
        return I;
    else
        return kind_index<Kind, I + 1>();
}

// One request, the kind of its reply and what else must hold of the reply.
struct Step {
    // Names the step in the trace of a failure. The text is not copied, so it must outlive the
    // step; the tables use string literals.
    const char* what;
    // A function and not a ready request, because many requests need something an earlier step
    // learnt, such as the id of the message just sent. That value doesn't exist yet when the table
    // is built.
    std::function<rpc::Request()> request;
    // The expected index in the Response variant. Holding a number instead of a type lets steps
    // with different kinds of reply share one vector.
    std::size_t kind;
    // Runs only after the kind has been matched. It is null when the kind alone is enough.
    std::function<void(const rpc::Response&)> check = nullptr;
};

// Builds a step from a check that takes the concrete reply type, and hides that type behind a
// function taking any response.
template <class Kind>
Step expect(const char* what, std::function<rpc::Request()> request,
            std::function<void(const Kind&)> check = nullptr) {
    // An empty check must stay empty. Wrapped in the lambda it would look set, and calling it
    // would throw. The std::get inside can't fail, since run_steps compares the index before it
    // calls the check.
    return {what, std::move(request), kind_index<Kind>(),
            check ? std::function<void(const rpc::Response&)>(
                        [check](const rpc::Response& r) { check(std::get<Kind>(r)); })
                  : nullptr};
}

class RequestsTest : public DevServerTest {
  protected:
    // Runs the steps in order, each after the reply to the one before. A failed request or a reply
    // of the wrong kind ends the table, since later steps may build on it, but returns only to the
    // test, which goes on. A failed assertion inside a check leaves just that check, and the next
    // step still runs.
    void run_steps(const Client& c, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // The request is built here, at its turn, so it sees what the earlier checks stored.
            auto reply = run(c.request(step.request()));
            ASSERT_TRUE(reply) << reply.error().display();
            ASSERT_EQ(reply->index(), step.kind);
            if (step.check) step.check(*reply);
        }
    }

    // Milliseconds since the Unix epoch, the unit of the reminder and status times used below.
    static std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};

// Looks a message up by its id alone, so an edited copy still counts as the same message.
bool holds(const std::vector<model::Message>& list, const ids::MessageId& id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m.id == id; });
}

// The life of one message, from sending to deletion, in a seeded channel. Each step relies on the
// state the earlier ones left behind, so they can't be reordered freely.
TEST_F(RequestsTest, Messages) {
    Client& ana = connect("ana@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    const auto me = ana.store()->me->id;
    // Made once and used by the first two steps, because the second one repeats the first request
    // exactly.
    const auto client_id = ids::mint_client_msg_id();
    // Filled in by the checks and read by later steps. The lambdas hold these by reference, so
    // they have to be declared before the table and outlive its run.
    model::Message sent;
    model::Message reply;
    const std::vector<Step> steps = {
        expect<res::Sent>(
            "send",
            [&] {
                return op::SendMessage{design, client_id, "table test", std::nullopt, false, {}};
            },
            [&](const res::Sent& r) {
                sent = r.message;
                EXPECT_EQ(sent.text, "table test");
                EXPECT_EQ(sent.author, me);
                EXPECT_EQ(sent.client_msg_id, client_id);
            }),
        expect<res::Sent>(
            "send again after a lost reply",
            [&] {
                // The same client id must bring back the message already stored and not a second
                // one. A client that never got the reply can therefore send again.
                return op::SendMessage{design, client_id, "table test", std::nullopt, false, {}};
            },
            [&](const res::Sent& r) { EXPECT_EQ(r.message.id, sent.id); }),
        expect<res::Sent>(
            "edit",
            [&] {
                return op::EditMessage{design, sent.id, "table test, edited"};
            },
            [&](const res::Sent& r) {
                EXPECT_EQ(r.message.text, "table test, edited");
                // The edit has to leave its time on the message; only its presence is checked, not
                // the value.
                EXPECT_TRUE(r.message.edited_at);
            }),
        expect<res::Done>("react",
                          [&] {
                              return op::AddReaction{design, sent.id, "👍"};
                          }),
        expect<res::Done>("react again",
                          [&] {
                              return op::AddReaction{design, sent.id, "🎉"};
                          }),
        expect<res::Done>("take a reaction back",
                          [&] {
                              // Two reactions were added and one is taken back, so the list of
                              // pins below must show exactly one, the 🎉.
                              return op::RemoveReaction{design, sent.id, "👍"};
                          }),
        expect<res::Done>("pin",
                          [&] {
                              return op::PinMessage{design, sent.id, true};
                          }),
        expect<res::Pins>(
            "list the pins", [&] { return op::ListPins{design}; },
            [&](const res::Pins& r) {
                // Stops the check before front() is called on an empty list. The message pinned
                // just now is expected first.
                ASSERT_FALSE(r.messages.empty());
                EXPECT_EQ(r.messages.front().id, sent.id);
                EXPECT_EQ(r.messages.front().pinned->by, me);
                ASSERT_EQ(r.messages.front().reactions.size(), 1u);
                EXPECT_EQ(r.messages.front().reactions[0].emoji, "🎉");
            }),
        expect<res::Sent>(
            "reply in a thread",
            [&] {
                // This needs a client id of its own. With the earlier one it would count as a
                // repeat of the first message. Passing sent.id makes that message the root of the
                // thread.
                return op::SendMessage{design, ids::mint_client_msg_id(), "a reply", sent.id, false,
                                       {}};
            },
            [&](const res::Sent& r) {
                reply = r.message;
                EXPECT_EQ(reply.thread_root, sent.id);
            }),
        expect<res::Thread>(
            "list the thread",
            [&] {
                return op::ListThread{design, sent.id, std::nullopt, 50};
            },
            [&](const res::Thread& r) {
                EXPECT_EQ(r.page.root.id, sent.id);
                EXPECT_EQ(r.page.root.reply_count, 1u);
                ASSERT_EQ(r.page.replies.size(), 1u);
                EXPECT_EQ(r.page.replies[0].id, reply.id);
                // Nothing here asks to follow the thread; having written the root and the reply is
                // enough.
                EXPECT_TRUE(r.page.following);
                EXPECT_FALSE(r.page.has_more);
            }),
        expect<res::Done>("mark the thread read",
                          [&] {
                              // Read up to and including the reply, given by its sequence number
                              // and not by its id.
                              return op::MarkThreadRead{design, sent.id, reply.seq};
                          }),
        expect<res::Messages>(
            "the latest page",
            [&] {
                return op::ListMessages{design, rpc::anchor::Latest{}, 5};
            },
            [&](const res::Messages& r) {
                // The channel holds more than five messages, so the page must be full and report
                // more before it. Nothing newer exists, so it reports none after.
                ASSERT_EQ(r.page.messages.size(), 5u);
                EXPECT_EQ(r.page.messages.back().id, sent.id);  // the reply stays in its thread
                EXPECT_TRUE(r.page.has_more_before);
                EXPECT_FALSE(r.page.has_more_after);
                // The reply is missing from the page but still counts here: its sequence number is
                // the latest in the channel, above that of the last message listed.
                EXPECT_EQ(r.page.as_of_seq, reply.seq);
                EXPECT_TRUE(
                    std::is_sorted(r.page.messages.begin(), r.page.messages.end(),
                                   [](const auto& a, const auto& b) { return a.seq < b.seq; }));
            }),
        expect<res::Messages>(
            "a page before",
            [&] {
                // The anchor itself is left out. The last message of the page lies before sent,
                // and since sent comes after the page, more after it must be reported.
                return op::ListMessages{design, rpc::anchor::Before{sent.seq}, 3};
            },
            [&](const res::Messages& r) {
                ASSERT_EQ(r.page.messages.size(), 3u);
                EXPECT_LT(r.page.messages.back().seq, sent.seq);
                EXPECT_TRUE(r.page.has_more_after);
            }),
        expect<res::Messages>(
            "the first page after",
            [&] {
                // Zero lies before the first message, so this reads from the start of the channel,
                // and nothing can come earlier.
                return op::ListMessages{design, rpc::anchor::After{0}, 2};
            },
            [&](const res::Messages& r) {
                EXPECT_EQ(r.page.messages.size(), 2u);
                EXPECT_FALSE(r.page.has_more_before);
                EXPECT_TRUE(r.page.has_more_after);
            }),
        expect<res::Messages>(
            "a page around",
            [&] {
                return op::ListMessages{design, rpc::anchor::Around{sent.seq}, 4};
            },
            [&](const res::Messages& r) {
                // Sent is the newest message of the timeline, so there is nothing after it to
                // show. The page still has to hold four, which means the earlier side fills the
                // gap.
                EXPECT_EQ(r.page.messages.size(), 4u);
                EXPECT_TRUE(holds(r.page.messages, sent.id));
            }),
        expect<res::Done>("delete",
                          [&] {
                              // The message deleted is pinned and is the root of a thread. The two
                              // steps that follow make sure it has left both the pins and the
                              // timeline.
                              return op::DeleteMessage{design, sent.id};
                          }),
        expect<res::Pins>(
            "a deleted message is no pin", [&] { return op::ListPins{design}; },
            [&](const res::Pins& r) { EXPECT_FALSE(holds(r.messages, sent.id)); }),
        expect<res::Messages>(
            "nor in the timeline",
            [&] {
                return op::ListMessages{design, rpc::anchor::Latest{}, 60};
            },
            [&](const res::Messages& r) { EXPECT_FALSE(holds(r.page.messages, sent.id)); }),
    };
    run_steps(ana, steps);
    // The channel's events reached the sender's engine too.
    EXPECT_TRUE(wait_until([&] {
        // Of the steps after the reply, only the deletion changes the channel's messages, so a
        // sequence number above the reply's shows that its event has arrived. The store is held in
        // a variable because s points into it.
        const auto store = ana.store();
        const auto* s = store->channels.find(design);
        return s && s->last_seq > reply.seq;
    }));
}

// Saved items, drafts, the inbox and the lists of sent messages and threads, all from ana's side.
// The exact counts of saved items depend on the seed: with the target saved there are three open
// ones, and once it is completed it is the only completed one.
TEST_F(RequestsTest, HomeLists) {
    Client& ana = connect("ana@tamsel.test");
    const auto design = channel_named(ana, "product-design");
    const auto me = ana.store()->me->id;
    // The target is the first message of the channel, picked by reading one message after sequence
    // number zero.
    model::Message target;
    std::string key;
    // One hour ahead, kept in a variable so that the reply can be compared with the exact value
    // that was sent.
    const std::int64_t remind_at = now_ms() + 3600000;
    const std::vector<Step> steps = {
        expect<res::Messages>(
            "a message to save",
            [&] {
                return op::ListMessages{design, rpc::anchor::After{0}, 1};
            },
            [&](const res::Messages& r) { target = r.page.messages.at(0); }),
        expect<res::Saved>(
            "save it",
            [&] {
                return op::SaveMessage{design, target.id, remind_at};
            },
            [&](const res::Saved& r) {
                EXPECT_EQ(r.item.message.id, target.id);
                EXPECT_EQ(r.item.remind_at, remind_at);
                EXPECT_FALSE(r.item.done);
            }),
        expect<res::SavedItems>(
            "the open saved items", [] { return op::ListSaved{false}; },
            [&](const res::SavedItems& r) { EXPECT_EQ(r.items.size(), 3u); }),
        expect<res::Saved>(
            "drop the reminder",
            [&] {
                // Without a time the reminder is cleared, while the item itself stays saved for
                // the next step.
                return op::SetReminder{target.id, std::nullopt};
            },
            [&](const res::Saved& r) { EXPECT_FALSE(r.item.remind_at); }),
        expect<res::Done>("complete it",
                          [&] {
                              // Completing moves the item from the open list to the completed one;
                              // the following step finds it there.
                              return op::CompleteSaved{target.id, true};
                          }),
        expect<res::SavedItems>(
            "the completed ones", [] { return op::ListSaved{true}; },
            [&](const res::SavedItems& r) {
                ASSERT_EQ(r.items.size(), 1u);
                EXPECT_EQ(r.items[0].message.id, target.id);
            }),
        expect<res::Done>("unsave it", [&] { return op::Unsave{target.id}; }),
        expect<res::SavedItems>(
            "gone", [] { return op::ListSaved{true}; },
            [&](const res::SavedItems& r) { EXPECT_TRUE(r.items.empty()); }),
        expect<res::Done>("store a draft",
                          [&] {
                              // The leading blanks are deliberate: a draft must be kept exactly as
                              // typed, and the wait after the table compares the full text.
                              return op::SaveDraft{design, std::nullopt, "  half a thought"};
                          }),
        expect<res::Inbox>(
            "the open inbox",
            [] {
                return op::ListInbox{false, std::nullopt, 50};
            },
            [&](const res::Inbox& r) {
                ASSERT_FALSE(r.items.empty());
                // The newest come first. The strict comparison still lets entries with equal times
                // stand next to each other.
                EXPECT_TRUE(std::is_sorted(
                    r.items.begin(), r.items.end(),
                    [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; }));
                // The key of the newest entry is kept, and the next four steps work on that entry.
                key = r.items[0].key;
            }),
        expect<res::Done>("mark it unread",
                          [&] {
                              // Read and done are separate settings, and one left out is not
                              // changed. Here only read is set; the later step sets only done.
                              return op::UpdateInbox{{key}, false, std::nullopt};
                          }),
        expect<res::Inbox>(
            "unread",
            [] {
                return op::ListInbox{false, std::nullopt, 50};
            },
            [&](const res::Inbox& r) {
                // The entry must still be the first, so marking it unread may not move it down the
                // list.
                ASSERT_EQ(r.items.at(0).key, key);
                EXPECT_FALSE(r.items[0].read);
            }),
        expect<res::Done>("mark it done",
                          [&] {
                              return op::UpdateInbox{{key}, std::nullopt, true};
                          }),
        expect<res::Inbox>(
            "done",
            [] {
                return op::ListInbox{true, std::nullopt, 200};
            },
            [&](const res::Inbox& r) {
                // The entry is searched for by its key because the completed list may hold others,
                // and its place among them is not part of the test.
                const auto it = std::find_if(r.items.begin(), r.items.end(),
                                             [&](const auto& i) { return i.key == key; });
                ASSERT_NE(it, r.items.end());
                // It was marked unread a few steps ago and nothing has marked it read since, so
                // completing an entry must do that too.
                EXPECT_TRUE(it->read);
            }),
        expect<res::SentMessages>(
            "sent messages",
            [] {
                return op::ListSent{std::nullopt, 10};
            },
            [&](const res::SentMessages& r) {
                // An empty list would let the loop and the sort check pass without testing a
                // thing. The threads below are guarded for the same reason.
                ASSERT_FALSE(r.messages.empty());
                for (const auto& m : r.messages) EXPECT_EQ(m.author, me);
                EXPECT_TRUE(std::is_sorted(
                    r.messages.begin(), r.messages.end(),
                    [](const auto& a, const auto& b) { return a.created_at > b.created_at; }));
            }),
        expect<res::Threads>(
            "threads",
            [] {
                return op::ListThreads{std::nullopt, 30};
            },
            [&](const res::Threads& r) {
                ASSERT_FALSE(r.threads.empty());
                for (const auto& t : r.threads) EXPECT_FALSE(t.replies.empty());
            }),
    };
    run_steps(ana, steps);
    // The user events of the calls reached the engine.
    const auto draft_key = model::Draft::key_for(design, std::nullopt);
    // The draft and the removed saved item are awaited together in one store. That the target is
    // absent also covers the case where its saving was seen but its removal not yet.
    EXPECT_TRUE(wait_until([&] {
        const auto store = ana.store();
        const auto d = store->drafts.find(draft_key);
        return d != store->drafts.end() && d->second.text == "  half a thought" &&
               !store->saved.contains(target.id);
    }));
    // A draft of nothing but blanks counts as empty and removes the stored one, although blanks in
    // front of real text are kept.
    run_steps(ana, {expect<res::Done>("clear the draft", [&] {
                  return op::SaveDraft{design, std::nullopt, " \n"};
              })});
    EXPECT_TRUE(wait_until([&] { return !ana.store()->drafts.contains(draft_key); }));
}

// Zoe makes all the requests, and ana's engine is there to see the effect on the other side. Zoe
// joins a channel, changes her settings in it and then opens conversations of two and of three
// people.
TEST_F(RequestsTest, ChannelsAndConversations) {
    Client& ana = connect("ana@tamsel.test");
    Client& zoe = connect("zoe@tamsel.test");
    const auto ana_id = ana.store()->me->id;
    const auto zoe_id = zoe.store()->me->id;
    // Looked up once and called on the spot. If there were no ben, the id would be empty, and the
    // step that opens the group would be the one to fail.
    const auto ben_id = [&] {
        for (const auto& [id, u] : ana.store()->users)
            if (u.handle == "ben") return id;
        return ids::UserId{};
    }();
    // Each is set by a check and used by later steps: the channel to join, the direct conversation
    // to compare with, and the last sequence number at the time of joining.
    ids::ChannelId random;
    ids::ChannelId dm;
    std::int64_t last = 0;
    const std::vector<Step> steps = {
        expect<res::Channels>(
            "browse", [] { return op::ListChannels{}; },
            [&](const res::Channels& r) {
                // The names are compared in the order of the reply, without sorting, because the
                // next line takes the second entry as the channel to join.
                std::vector<std::string> names;
                for (const auto& c : r.channels) names.push_back(c.name);
                EXPECT_EQ(names,
                          (std::vector<std::string>{"general", "random", "product-design",
                                                    "engineering", "releases", "launch-2025"}));
                random = r.channels.at(1).id;
            }),
        expect<res::Channel>(
            "join", [&] { return op::JoinChannel{random}; },
            [&](const res::Channel& r) {
                EXPECT_EQ(r.state.channel.id, random);
                // Whoever joins starts with everything read: the earlier messages don't count as
                // unread, and the read position stands at the last one.
                EXPECT_EQ(r.state.unread, 0u);
                EXPECT_EQ(r.state.last_read_seq, r.state.last_seq);
                last = r.state.last_seq;
            }),
        expect<res::Members>(
            "members", [&] { return op::ListMembers{random}; },
            [&](const res::Members& r) {
                // The count includes zoe, who joined in the step before.
                EXPECT_EQ(r.members.size(), 9u);
                EXPECT_TRUE(std::any_of(r.members.begin(), r.members.end(),
                                        [&](const auto& m) { return m.user == zoe_id; }));
            }),
        expect<res::Done>("mute",
                          [&] {
                              return op::SetNotify{random, model::NotifyLevel::Nothing, true};
                          }),
        expect<res::Done>("mark unread",
                          [&] {
                              // Marking a message unread moves the read position to just before
                              // it. If the last message is number 40, the position becomes 39,
                              // which the wait after the table checks.
                              return op::MarkUnread{random, last};
                          }),
        expect<res::Channel>(
            "a direct conversation", [&] { return op::OpenConversation{{ana_id}}; },
            [&](const res::Channel& r) {
                // Only ana is named, and the caller is added, which makes two members and a direct
                // conversation.
                EXPECT_EQ(r.state.channel.kind, model::ChannelKind::Dm);
                EXPECT_EQ(r.state.channel.member_count, 2u);
                dm = r.state.channel.id;
            }),
        expect<res::Channel>(
            "the same one again",
            [&] {
                // Naming oneself changes nothing: the same two people lead to the conversation
                // that already exists.
                return op::OpenConversation{{ana_id, zoe_id}};
            },
            [&](const res::Channel& r) { EXPECT_EQ(r.state.channel.id, dm); }),
        expect<res::Channel>(
            "a group",
            [&] {
                return op::OpenConversation{{ana_id, ben_id}};
            },
            [&](const res::Channel& r) {
                // Two others and the caller make three, which turns the conversation into a group.
                EXPECT_EQ(r.state.channel.kind, model::ChannelKind::Group);
                EXPECT_EQ(r.state.channel.member_count, 3u);
            }),
    };
    run_steps(zoe, steps);
    // The user stream brought the joins and the settings; the other side learnt of the DM.
    EXPECT_TRUE(wait_until([&] {
        const auto store = zoe.store();
        const auto* s = store->channels.find(random);
        // Three of the four channels come from the steps above: the one joined, the direct
        // conversation and the group. The size is part of the condition, so the wait goes on until
        // all of them have arrived.
        return store->channels.size() == 4 && s && s->muted &&
               s->notify == model::NotifyLevel::Nothing && s->last_read_seq == last - 1;
    }));
    // Ana did nothing to open the conversation, so her engine can only know of it from the server.
    EXPECT_TRUE(wait_until([&] { return ana.store()->channels.find(dm) != nullptr; }));
}

// Ana changes her profile and searches the seeded messages and files, while ben's engine is open
// to receive the profile.
TEST_F(RequestsTest, ProfileAndSearch) {
    Client& ana = connect("ana@tamsel.test");
    Client& ben = connect("ben@tamsel.test");
    const auto ana_id = ana.store()->me->id;
    // Ten minutes ahead, far enough that the status doesn't run out while the test is running.
    const std::int64_t until = now_ms() + 600000;
    const std::vector<Step> steps = {
        expect<res::Profile>(
            "status",
            [&] {
                return op::SetStatus{"🎧", "Focus time", until};
            },
            [&](const res::Profile& r) {
                EXPECT_EQ(r.user.status_text, "Focus time");
                EXPECT_EQ(r.user.status_emoji, "🎧");
                EXPECT_EQ(r.user.status_until, until);
            }),
        expect<res::Profile>(
            "time zone", [] { return op::SetTimeZone{"Asia/Tokyo"}; },
            [&](const res::Profile& r) { EXPECT_EQ(r.user.time_zone, "Asia/Tokyo"); }),
        expect<res::SearchResults>(
            "messages",
            [] {
                // The seeded text is in lower case, so the capitals show that the search ignores
                // case. The limit of two is lower than the number of matches on purpose.
                return op::Search{
                    "MOCK-UPS", rpc::SearchScope::Messages, rpc::SearchSort::Newest, 0, 2, 60};
            },
            [&](const res::SearchResults& r) {
                // The count covers every match and not just the page, so it exceeds the two
                // messages returned, and more are reported.
                ASSERT_GT(r.results.message_count, 2u);
                ASSERT_EQ(r.results.messages.size(), 2u);
                EXPECT_TRUE(r.results.has_more);
                for (const auto& m : r.results.messages)
                    EXPECT_NE(m.text.find("mock-ups"), std::string::npos);
            }),
        expect<res::SearchResults>(
            "files",
            [] {
                // Written without the dash, the word is found in the name of a file. The scope
                // keeps messages out of the result altogether.
                return op::Search{"mockup", rpc::SearchScope::Files, rpc::SearchSort::Best, 0, 10,
                                  0};
            },
            [&](const res::SearchResults& r) {
                ASSERT_EQ(r.results.files.size(), 1u);
                EXPECT_EQ(r.results.files[0].file.name, "onboarding-mockup.png");
                EXPECT_TRUE(r.results.messages.empty());
            }),
        expect<res::SearchResults>(
            "nothing",
            [] {
                return op::Search{
                    "no such words", rpc::SearchScope::Messages, rpc::SearchSort::Best, 0, 10, 0};
            },
            [&](const res::SearchResults& r) {
                // Finding nothing is an ordinary reply with a count of zero and not a refusal.
                EXPECT_EQ(r.results.message_count, 0u);
                EXPECT_FALSE(r.results.has_more);
            }),
    };
    run_steps(ana, steps);
    // Everyone else sees the new profile.
    EXPECT_TRUE(wait_until([&] {
        // The time zone and the status were set by separate requests, so the wait needs both to
        // have reached ben.
        const auto store = ben.store();
        const auto it = store->users.find(ana_id);
        return it != store->users.end() && it->second.time_zone == "Asia/Tokyo" &&
               it->second.status_text == "Focus time";
    }));
}

}  // namespace requests_test
}  // namespace devserver_testing

// The session's message and ring notifications over the real engine and the development
// server: which notices are shown, their texts and identifiers, and clicks and replies on them.

#include <functional>
#include <limits>
#include <thread>

#include "../../tamsel-core/src/client/inner.hpp"
#include "app/app.hpp"
#include "app/prefs.hpp"
#include "platform/fake/notifications.hpp"
#include "session_fixture.hpp"
#include "ui/names/names.hpp"

namespace app_testing {
namespace session_notices_test {

using namespace session_fakes;
namespace n = tamsel::platform::notifications;
using tamsel_core::client::Notice;
using tamsel_core::client::NoticeKind;

// The two ids differ only in their last digit, so a parse that mixed up the channel and the thread
// root would fail the comparisons below.
const char* const kChannel = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
const char* const kRoot = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2c";

// The notification backend belongs to the process, so the fixture installs a recording one for the
// length of a test. Posts end up in `centre_->shown`, where the tests count and read them.
class SessionNotices : public SessionTest {
  protected:
    // The backend must be set before the first post, or the permission question would go to
    // whichever backend was there before. The empty post exists to raise that question.
    SessionNotices() : centre_(std::make_shared<tamsel::platform::fake::NotificationState>()) {
        n::set_backend(tamsel::platform::fake::notifications_backend(centre_));
        // Permission is asked once, at the first post, and granted.
        n::post({});
        // `answer` is empty when the post raised no question, and calling it then would fail,
        // hence the check.
        if (centre_->answer) centre_->answer(true);
        // Drops whatever the empty post left behind, so that the counts in the tests start from
        // zero.
        centre_->shown.clear();
        // The preferences are the process's: each test starts from the defaults.
        tamsel::prefs::update([](tamsel::prefs::Prefs& p) {
            p.notify = tamsel::prefs::Notify::Attention;
            p.previews = true;
            p.sound = true;
        });
    }
    // Installs a backend with a state of its own, so that posts made after this test no longer
    // land in its `centre_`.
    ~SessionNotices() override {
        n::set_backend(tamsel::platform::fake::notifications_backend(
            std::make_shared<tamsel::platform::fake::NotificationState>()));
    }

    // Changes the Store directly, past the client's own operations. The write guard is a local and
    // is released on return. Nothing is signalled here: a test that needs the session to react
    // must emit the change itself, as the ring test does.
    template <class F>
    void write(F change) {
        auto store = client_->inner()->store.write();
        change(*store);
    }
    // A message of Ben's in the channel.
    Notice notice(const ids::ChannelId& channel, std::string text,
                  std::optional<ids::MessageId> root = std::nullopt,
                  NoticeKind kind = NoticeKind::ChannelMessage) {
        // Inside this function the local `n` hides the namespace alias `n` for the notifications.
        Notice n;
        n.channel = channel;
        n.kind = kind;
        // Every notice gets this same message id, which the identifier test builds again for its
        // expected strings. Two notices from here therefore differ only in channel, text, root and
        // kind.
        n.message.id = ids::MessageId(ids::UuidBytes{0x42});
        n.message.channel = channel;
        n.message.author = user("Ben");
        n.message.text = std::move(text);
        n.message.thread_root = root;
        return n;
    }
    // Returns the first conversation of the kind in the Store's order. If there is none, the test
    // is marked as failed but runs on with a default id, because gtest's fatal assertions cannot
    // be used in a function that returns a value.
    ids::ChannelId conversation(model::ChannelKind kind) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.kind == kind) return state.channel.id;
        ADD_FAILURE() << "no conversation";
        return {};
    }
    // Shared with the installed backend: `shown` lists the posts made, `answer` is the callback of
    // a pending permission question.
    std::shared_ptr<tamsel::platform::fake::NotificationState> centre_;
};

// The table is read against one fixed situation: #general selected with the thread `open_root`
// open. A row then varies the window's activity, the notice's place, quiet time and the
// preference.
TEST_F(SessionNotices, OnlyWhatIsNotOnScreenIsNotified) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    // Only the first of these is opened as a thread. The second stands for a thread of the same
    // channel that is not on screen.
    const ids::MessageId open_root(ids::UuidBytes{1}), other_root(ids::UuidBytes{2});
    session.select(general);
    session.open_thread(general, open_root);
    struct Case {
        const char* name;
        bool active;
        ids::ChannelId channel;
        std::optional<ids::MessageId> root;
        bool quiet;
        bool nothing;  // the preference "nothing"
        bool shown;
    };
    // A notice is held back when the window is active and shows its exact place. With the window
    // active, root 2 in #general is still posted, since thread 1 is the open one. The last two
    // rows use an inactive window and another channel, which would be notified by the earlier
    // rows, so the silence there comes from quiet time or the preference alone.
    const std::vector<Case> cases = {
        {"current, active", true, general, std::nullopt, false, false, false},
        {"current, inactive", false, general, std::nullopt, false, false, true},
        {"other, active", true, random, std::nullopt, false, false, true},
        {"open thread, active", true, general, open_root, false, false, false},
        {"other thread, active", true, general, other_root, false, false, true},
        {"open thread, inactive", false, general, open_root, false, false, true},
        {"quiet", false, random, std::nullopt, true, false, false},
        {"preference nothing", false, random, std::nullopt, false, true, false},
    };
    for (const auto& c : cases) {
        record_->active = c.active;
        write([&](tamsel_core::store::Store& store) {
            // Half the maximum lies far in the future and leaves room for sums on it. `nullopt`
            // ends the quiet time again, which the last row needs so that the preference alone
            // explains its missing post.
            store.me->dnd_until =
                c.quiet ? std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max() / 2)
                        : std::nullopt;
        });
        tamsel::prefs::update([&](tamsel::prefs::Prefs& p) {
            p.notify =
                c.nothing ? tamsel::prefs::Notify::Nothing : tamsel::prefs::Notify::Attention;
        });
        centre_->shown.clear();
        // Called directly on this thread, so the post is there when the call returns and the count
        // needs no waiting.
        session.notify(notice(c.channel, "hello", c.root));
        EXPECT_EQ(centre_->shown.size(), c.shown ? 1u : 0u) << c.name;
    }
    // The home lists shown: the selected conversation still counts as on screen.
    record_->active = true;
    session.show_home(0);
    centre_->shown.clear();
    session.notify(notice(general, "hello"));
    EXPECT_TRUE(centre_->shown.empty());
    // A channel the Store does not know: nothing.
    session.notify(notice(ids::ChannelId(ids::UuidBytes{9}), "hello"));
    EXPECT_TRUE(centre_->shown.empty());
}

TEST_F(SessionNotices, NoticesFromTheEngineArriveInOrder) {
    // The returned session is not used by name, but it has to exist: it is what receives the
    // delivered notices and posts them.
    make();
    const auto random = named("random");
    // From another thread, as the engine's threads hand them over.
    std::thread([&, one = notice(random, "one"), two = notice(random, "two")] {
        // Both notices were built on the test's thread, in the capture, so the other thread does
        // nothing but deliver. It is joined before `settle` runs, so what remains to wait for is
        // the session's handling on the event loop.
        tamsel_core::client::deliver(*client_, one);
        tamsel_core::client::deliver(*client_, two);
    }).join();
    ASSERT_TRUE(settle([&] { return centre_->shown.size() == 2; }));
    // The size was asserted before, which makes the two indexes valid. The order of the posts must
    // be the order of delivery.
    EXPECT_EQ(centre_->shown[0].body, "one");
    EXPECT_EQ(centre_->shown[1].body, "two");
}

// Works on `message_post` alone, without a session: a Store and a notice go in, the finished post
// comes out. Whether the post would be shown at all plays no part here.
TEST_F(SessionNotices, TextsNameTheAuthorTheConversationAndTheMessage) {
    const auto general = named("general");
    const auto dm = conversation(model::ChannelKind::Dm);
    const auto group = conversation(model::ChannelKind::Group);
    std::string group_label, ana;
    ids::UserId me;
    {
        // The block ends the read guard once the names are copied out of the Store.
        const auto store = client_->store();
        // The expected title comes from the same function that labels conversations in the
        // interface, so the row checks agreement with it and not a fixed wording.
        group_label = tamsel::ui::names::conversation(*store, store->channels.find(group)->channel);
        ana = store->me->name;
        me = store->me->id;
    }
    const ids::MessageId root(ids::UuidBytes{7});
    model::FileInfo file;
    file.name = "plan.pdf";
    struct Case {
        const char* name;
        Notice notice;
        bool previews;
        std::string title;
        std::optional<std::string> subtitle;
        std::string body;
    };
    // The text is only spaces, which counts as no text, so the body has to come from the files:
    // none gives "Sent a message", one gives its name, two give their number.
    auto with_files = [&](std::size_t count) {
        auto n = notice(general, "  ");
        n.message.files.assign(count, file);
        return n;
    };
    auto unknown_author = notice(dm, "hi");
    // An id that belongs to no user of the Store. The title falls back to "Someone", and the
    // mention of the same id in the last row to "@someone".
    unknown_author.message.author = ids::UserId(ids::UuidBytes{3});
    // In a direct conversation the title is the author and there is no subtitle; elsewhere the
    // title names the place and the subtitle the author. The reminder reads "Ben Okafor in Ben
    // Okafor" because a direct conversation is itself named after the other person. Previews off
    // replace the body but leave title and subtitle. Markup is flattened: blank lines and emphasis
    // marks go, numbers stay, dashes become bullets, and the two spaces inside the code block
    // survive.
    const std::vector<Case> cases = {
        {"direct", notice(dm, "hi"), true, "Ben Okafor", std::nullopt, "hi"},
        {"direct, unknown", unknown_author, true, "Someone", std::nullopt, "hi"},
        {"group", notice(group, "hi"), true, group_label, "Ben Okafor", "hi"},
        {"channel", notice(general, "hi"), true, "#general", "Ben Okafor", "hi"},
        {"thread", notice(general, "hi", root, NoticeKind::ThreadReply), true, "Thread in #general",
         "Ben Okafor", "hi"},
        {"reminder", notice(dm, "hi", std::nullopt, NoticeKind::Reminder), true, "Reminder",
         "Ben Okafor in Ben Okafor", "hi"},
        {"previews off", notice(general, "secret"), false, "#general", "Ben Okafor", "New message"},
        {"nothing", with_files(0), true, "#general", "Ben Okafor", "Sent a message"},
        {"one file", with_files(1), true, "#general", "Ben Okafor", "Shared plan.pdf"},
        {"two files", with_files(2), true, "#general", "Ben Okafor", "Shared 2 files"},
        {"lists", notice(general, "Steps:\n\n1. one\n2. two\n\n- a\n- b"), true, "#general",
         "Ben Okafor", "Steps:\n1. one\n2. two\n\u2022 a\n\u2022 b"},
        {"code and quote", notice(general, "> said *this*\n\n```\nx  = 1\n```"), true, "#general",
         "Ben Okafor", "said this\nx  = 1"},
        {"mentions",
         notice(general, "hey <@" + me.to_string() + "> and <@" +
                             ids::UserId(ids::UuidBytes{3}).to_string() + ">"),
         true, "#general", "Ben Okafor", "hey @" + ana + " and @someone"},
    };
    const auto store = client_->store();
    for (const auto& c : cases) {
        const auto post = s::message_post(*store, c.notice, c.previews, true);
        // Fatal, because the lines below dereference the post.
        ASSERT_TRUE(post) << c.name;
        EXPECT_EQ(post->title, c.title) << c.name;
        EXPECT_EQ(post->subtitle, c.subtitle) << c.name;
        EXPECT_EQ(post->body, c.body) << c.name;
        // The thread reply is grouped by its channel too, not by its thread root.
        EXPECT_EQ(post->thread, c.notice.channel.to_string()) << c.name;
    }
}

TEST_F(SessionNotices, IdentifiersCarryTheChannelTheThreadAndTheMessage) {
    const auto general = named("general");
    const ids::MessageId root(ids::UuidBytes{7});
    const auto outside = notice(general, "hi");
    const auto inside = notice(general, "hi", root);
    const auto store = client_->store();
    const auto plain = s::message_post(*store, outside, true, false);
    EXPECT_EQ(plain->identifier,
              general.to_string() + "/-/" + ids::MessageId(ids::UuidBytes{0x42}).to_string());
    // Two ids of 36 characters and the three of "/-/" make 75.
    EXPECT_EQ(plain->identifier.size(), 36u * 2 + 3);
    const auto threaded = s::message_post(*store, inside, true, false);
    EXPECT_EQ(threaded->identifier, general.to_string() + "/" + root.to_string() + "/" +
                                        ids::MessageId(ids::UuidBytes{0x42}).to_string());

    const ids::ChannelId channel = ids::ChannelId::parse(kChannel).value();
    const ids::MessageId message_root = ids::MessageId::parse(kRoot).value();
    using Target = s::NotificationTarget;
    // The first part must be an id, or there is no target at all. The second part gives the thread
    // if it is an id; a dash or anything else means the channel itself. Further parts are ignored,
    // so "/x/y" changes nothing and a ring's identifier leads to its conversation.
    const std::vector<std::pair<std::string, std::optional<Target>>> cases = {
        {std::string(kChannel), Target{channel, std::nullopt}},
        {std::string(kChannel) + "/" + kRoot, Target{channel, message_root}},
        {std::string(kChannel) + "/" + kRoot + "/x/y", Target{channel, message_root}},
        {std::string(kChannel) + "/-/ring-" + kRoot, Target{channel, std::nullopt}},
        {std::string(kChannel) + "/not-an-id/" + kRoot, Target{channel, std::nullopt}},
        {"not-an-id/" + std::string(kRoot), std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [identifier, target] : cases)
        EXPECT_EQ(s::parse_identifier(identifier), target) << identifier;
}

TEST_F(SessionNotices, OpeningANotificationSelectsTheConversationAndItsThread) {
    auto& session = make();
    const auto random = named("random");
    const ids::MessageId root(ids::UuidBytes{6});
    // An overlay is open beforehand, so that the check below shows that opening a notification
    // closes it.
    session.show_overlay(tamsel::ui::overlay::kind::CommandBar{});
    // The message part may be a plain "x", as the target is made from the first two parts.
    session.on_notification(n::Open{random.to_string() + "/" + root.to_string() + "/x"});
    ASSERT_TRUE(settle([&] { return session.current == random; }));
    EXPECT_FALSE(session.overlay);
    ASSERT_TRUE(session.thread);
    EXPECT_EQ(session.thread->root(), root);
    // Without a thread, and with an identifier that names no channel.
    session.close_thread();
    session.on_notification(n::Open{named("general").to_string() + "/-/x"});
    ASSERT_TRUE(settle([&] { return session.current == named("general"); }));
    EXPECT_FALSE(session.thread);
    // No target can be read from this, so the selection must stay where the previous click put it.
    session.on_notification(n::Open{"nonsense/-/x"});
    EXPECT_EQ(session.current, named("general"));
    // The application hands its clicks over through its link to the session.
    auto& link = tamsel::app::global().session;
    // Both hooks are checked first, since they are called right below.
    ASSERT_TRUE(link.opened && link.new_message);
    link.opened(session, n::Open{random.to_string() + "/-/x"});
    EXPECT_EQ(session.current, random);
    link.new_message(session);
    ASSERT_TRUE(session.overlay);
    EXPECT_EQ(session.overlay->type, tamsel::ui::overlay::OverlayType::PeoplePicker);
}

TEST_F(SessionNotices, AReplyIsSentIntoTheThreadExactlyAsTyped) {
    auto& session = make();
    const auto general = named("general");
    ids::MessageId root;
    session.select(general);
    // The reply needs a root the server knows, so the test waits for the channel's window to load.
    // Replies and unconfirmed entries are passed over. The loop does not stop at a match, so
    // `root` ends as the last fitting entry; a default id means none has come yet.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        auto it = store->windows.find(general);
        if (it == store->windows.end()) return false;
        for (const auto& entry : it->second.entries)
            if (!entry.message().thread_root && entry.confirmed()) root = entry.message().id;
        return root != ids::MessageId();
    }));
    // Opens the thread in the client, not in the session, so that the Store's `threads` can be
    // read for the reply while the session stays on the channel.
    client_->open_thread(general, root);
    // The spaces at both ends must reach the server; trimming serves only to recognise a blank
    // reply, like the second one, which is not sent.
    const std::string typed = "  on it ";
    session.on_notification(n::Reply{general.to_string() + "/" + root.to_string() + "/x", typed});
    session.on_notification(n::Reply{general.to_string() + "/" + root.to_string() + "/x", "   "});
    // The server's copy: in the thread, not in the channel.
    EXPECT_TRUE(settle([&] {
        const auto store = client_->store();
        auto it = store->threads.find(root);
        if (it == store->threads.end() || it->second.replies.empty()) return false;
        const auto& last = it->second.replies.back();
        return last.confirmed() && last.message().text == typed && !last.message().also_in_channel;
    }));
    const auto store = client_->store();
    const auto& replies = store->threads.find(root)->second.replies;
    // Looked at after the typed reply was confirmed. The blank one was handed over right behind it
    // and must have left no entry.
    EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                            [](const auto& e) { return e.message().text == "   "; }),
              0);
    EXPECT_EQ(session.current, general);
}

TEST_F(SessionNotices, ARingIsNotifiedOnceAndOnlyInTheBackground) {
    auto& session = make();
    const auto dm = conversation(model::ChannelKind::Dm);
    const ids::CallId first(ids::UuidBytes{1}), second(ids::UuidBytes{2});
    const auto ben = user("Ben");
    // Puts a ring into the Store, then announces it, because the direct write signals nothing.
    // Running the event loop lets the session react before the lambda returns.
    const auto ring = [&](const ids::CallId& call) {
        write([&](tamsel_core::store::Store& store) {
            store.ring = tamsel_core::store::Ring{dm, call, ben, std::chrono::steady_clock::now()};
        });
        client_->emit(Change::calls());
        QCoreApplication::processEvents();
    };
    // The second ring has a new start time but the same call, so it is the call's id that decides
    // whether a ring was already notified.
    ring(first);
    ring(first);
    ASSERT_EQ(centre_->shown.size(), 1u);
    // A reference into `shown`, which a further post could invalidate. Its last use comes before
    // `ring(second)`.
    const auto& post = centre_->shown[0];
    EXPECT_EQ(post.title, "Ben Okafor");
    EXPECT_EQ(post.body, "Wants to huddle with you");
    EXPECT_FALSE(post.subtitle);
    EXPECT_EQ(post.identifier, dm.to_string() + "/-/ring-" + first.to_string());
    EXPECT_EQ(post.thread, dm.to_string());
    // Previews off do not change it; the active window shows the ring itself.
    tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p.previews = false; });
    record_->active = true;
    ring(second);
    EXPECT_EQ(centre_->shown.size(), 1u);
    // The second ring is remembered as notified although nothing was posted for it.
    EXPECT_EQ(session.notified_ring, second);
}

}  // namespace session_notices_test
}  // namespace app_testing

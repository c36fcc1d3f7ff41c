// The thread panel: which replies carry their author's header, the reply count and the states
// without a root; then over the real engine and the development server: replies sent through
// the composer (pending, confirmed, the draft saved once and emptied by the send), a refused
// reply with its retry, the also-send check, closing, a jump to a reply that arrives later and
// read marking up to the newest confirmed reply.

#include <atomic>
#include <memory>

#include <QImage>
#include <QTest>
#include <QTimer>

#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "session/session.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/message/message_row.hpp"
#include "ui/thread/thread_panel.hpp"

namespace app_testing {
namespace thread_panel_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace th = tamsel::ui::thread;
namespace s = tamsel::session;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;

Entry reply(std::uint8_t author, std::int64_t at, std::int64_t seq,
            Delivery delivery = Delivery::Sent) {
    model::Message m;
    m.author = ids::UserId(ids::UuidBytes{author});
    m.created_at = at;
    m.seq = seq;
    return Entry{m, delivery};
}

TEST(ThreadModel, RepliesShareAHeaderUpToFiveMinutesApartByOneAuthor) {
    struct Case {
        const char* name;
        std::vector<Entry> replies;
        std::vector<bool> headers;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"first", {reply(1, 0, 1)}, {true}},
        {"0, 3 and 9 minutes",
         {reply(1, 0, 1), reply(1, 180000, 2), reply(1, 540000, 3)},
         {true, false, true}},
        {"exactly 300,000 ms", {reply(1, 0, 1), reply(1, 300000, 2)}, {true, false}},
        {"300,001 ms", {reply(1, 0, 1), reply(1, 300001, 2)}, {true, true}},
        {"another author", {reply(1, 0, 1), reply(2, 1, 2)}, {true, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(th::header_flags(c.replies), c.headers) << c.name;
}

TEST(ThreadModel, CountsAndStates) {
    EXPECT_EQ(th::replies_text(0), "No replies yet");
    EXPECT_EQ(th::replies_text(1), "1 reply");
    EXPECT_EQ(th::replies_text(2), "2 replies");
    th::Snapshot thread;
    EXPECT_EQ(th::state_text(thread), QStringLiteral("Loading\u2026"));
    thread.loaded = true;
    EXPECT_EQ(th::state_text(thread), "This thread is no longer available.");
    thread.root.emplace();
    EXPECT_EQ(th::state_text(thread), "");
}

TEST(ThreadModel, ReadUpToTheNewestConfirmedReply) {
    th::Snapshot thread;
    EXPECT_EQ(th::read_up_to(thread), std::nullopt);
    thread.replies = {reply(1, 0, 4), reply(1, 1, 7), reply(1, 2, 0, Delivery::Pending),
                      reply(1, 3, 0, Delivery::Failed)};
    EXPECT_EQ(th::read_up_to(thread), 7);
    thread.replies = {reply(1, 0, 0, Delivery::Pending)};
    EXPECT_EQ(th::read_up_to(thread), std::nullopt);
}

TEST(ThreadModel, ATargetWaitsForTheLoadedThreadAndBlocksFollowingTheEnd) {
    th::Snapshot thread;
    thread.root.emplace();
    thread.root->seq = 3;
    thread.replies = {reply(1, 0, 4), reply(1, 1, 7)};
    thread.replies[1].edit().id = ids::MessageId(ids::UuidBytes{9});
    th::RenderState state;
    state.target = 7;
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(th::take_target(state, thread, now), th::ScrollRequest{});
    EXPECT_EQ(state.target, 7);
    thread.loaded = true;
    state.target = 99;  // matches nothing: stays, and the new replies do not scroll
    EXPECT_EQ(th::take_target(state, thread, now), th::ScrollRequest{});
    EXPECT_EQ(state.target, 99);
    state.target = 7;
    EXPECT_EQ(th::take_target(state, thread, now).reveal, th::kFirstReply + 1);
    EXPECT_EQ(state.flash->first, thread.replies[1].message().id);
    EXPECT_FALSE(state.target);
    state.target = 3;
    EXPECT_EQ(th::take_target(state, thread, now).reveal, 0);
    // Without a target only growth scrolls to the end, once.
    thread.replies.push_back(reply(1, 2, 8));
    EXPECT_TRUE(th::take_target(state, thread, now).to_end);
    EXPECT_FALSE(th::take_target(state, thread, now).to_end);
}

// Whether some pixel of the area has exactly the colour: the stems of a text drawn in it.
bool shows_colour(const QImage& image, const QRect& area, const QColor& colour) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

class ThreadPanelTest : public AppTest {
  protected:
    ThreadPanelTest() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        tamsel_devserver::Config c;
        c.port = 0;
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        auto homes = home_changes_;
        client_->on_change(std::make_shared<const std::function<void(Change)>>([homes](Change c) {
            if (c.kind == Change::Kind::Home) ++*homes;
        }));
        channel_ = named("general");
        root_ = post("the root of it all");
    }
    ~ThreadPanelTest() override {
        panel_.reset();
        client_->shutdown();
    }

    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    // A message of the viewer's own in the channel, once the server confirmed it.
    ids::MessageId post(const std::string& text) {
        client_->open_channel(channel_);
        const auto sent = client_->send_inner(channel_, text, std::nullopt, false, {});
        std::optional<ids::MessageId> id;
        EXPECT_TRUE(settle([&] {
            const auto store = client_->store();
            const auto w = store->windows.find(channel_);
            if (w == store->windows.end()) return false;
            for (const auto& e : w->second.entries)
                if (e.confirmed() && e.message().client_msg_id == sent) id = e.message().id;
            return id.has_value();
        }));
        return id.value_or(ids::MessageId{});
    }

    // Replies of the viewer's own, confirmed, their sequence numbers; the thread is closed
    // again in the engine.
    std::vector<std::int64_t> replies(const std::vector<std::string>& texts) {
        client_->open_thread(channel_, root_);
        EXPECT_TRUE(settle([&] { return stored_thread().loaded; }));
        for (const auto& text : texts) client_->send_inner(channel_, text, root_, false, {});
        std::vector<std::int64_t> seqs;
        EXPECT_TRUE(settle([&] {
            const auto t = stored_thread();
            seqs.clear();
            for (const auto& e : t.replies)
                if (e.confirmed()) seqs.push_back(e.message().seq);
            return seqs.size() == texts.size();
        }));
        client_->close_thread(root_);
        return seqs;
    }

    tamsel_core::store::Thread stored_thread() {
        const auto store = client_->store();
        const auto it = store->threads.find(root_);
        return it == store->threads.end() ? tamsel_core::store::Thread{} : it->second;
    }
    std::optional<std::string> draft() {
        const auto store = client_->store();
        const auto* d = store->draft(channel_, root_);
        return d ? std::optional<std::string>(d->text) : std::nullopt;
    }
    std::int64_t thread_read() {
        const auto store = client_->store();
        const auto it = store->follows.find(root_);
        return it == store->follows.end() ? 0 : it->second.last_read_seq;
    }

    // The panel as the session makes it: the thread opened in the engine, rendered on every
    // change.
    // Without `in_engine` the thread is left to the test to open in the engine.
    th::ThreadPanel& open(std::optional<ids::MessageId> root = std::nullopt,
                          bool in_engine = true) {
        s::ThreadSpec spec;
        spec.channel = channel_;
        spec.root = root.value_or(root_);
        spec.placeholder = "Reply\u2026";
        if (in_engine) client_->open_thread(spec.channel, spec.root);
        th::PanelOptions options;
        options.draft_delay = std::chrono::milliseconds(50);
        options.window_active = [this] { return active_; };
        panel_ = std::make_unique<th::ThreadPanel>(
            *client_, media_, spec, [this](s::ThreadEvent e) { events_.push_back(e); }, options);
        panel_->resize(420, 700);
        panel_->show();
        auto* pump = new QTimer(panel_.get());
        QObject::connect(pump, &QTimer::timeout, panel_.get(), [this] { panel_->rerender(); });
        pump->start(10);
        return *panel_;
    }
    th::ThreadPanel& open_loaded() {
        auto& panel = open();
        EXPECT_TRUE(settle([&] { return panel.thread().loaded && panel.thread().root; }));
        return panel;
    }

    // The message row of the newest reply.
    const tamsel::ui::message::Model& last_reply() {
        return panel_->items()[panel_->items().size() - 2].row->model();
    }
    // The text of the newest reply on screen, below its header (which shows the name in the
    // text colour and the time in the muted one).
    QRect last_reply_body() {
        auto& list = panel_->list();
        const QRect row = list.row_rect(static_cast<int>(panel_->items().size()) - 2);
        return QRect(list.viewport()->mapTo(panel_.get(), row.topLeft()), row.size())
            .adjusted(60, 8 + 21, 0, 0)
            .intersected(list.viewport()->geometry());
    }
    QImage shot() { return panel_->grab().toImage(); }

    std::optional<Client> client_;
    NoMedia media_;
    ids::ChannelId channel_;
    ids::MessageId root_;
    std::unique_ptr<th::ThreadPanel> panel_;
    std::vector<s::ThreadEvent> events_;
    bool active_ = true;
    std::shared_ptr<std::atomic<int>> home_changes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ThreadPanelTest, ARootThatNeverLoadsKeepsLoading) {
    auto& panel = open(ids::MessageId(ids::UuidBytes{0xAB}));
    ASSERT_EQ(panel.items().front().kind, th::Item::Kind::State);
    EXPECT_EQ(panel.items().front().text, QStringLiteral("Loading\u2026"));
    // The server does not know the root: the load fails and the panel stays as it was.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto it = store->threads.find(ids::MessageId(ids::UuidBytes{0xAB}));
        return it != store->threads.end() && !it->second.loading;
    }));
    panel.rerender();
    EXPECT_EQ(panel.items().front().text, QStringLiteral("Loading\u2026"));
    EXPECT_FALSE(panel.targets().find("also-send"));
    EXPECT_TRUE(events_.empty());
}

TEST_F(ThreadPanelTest, RepliesAreSentPendingThenConfirmedAndTheDraftIsEmptiedAfterwards) {
    auto& panel = open_loaded();
    EXPECT_EQ(panel.items()[1].text, "No replies yet");
    EXPECT_TRUE(panel.targets().find("close-thread"));
    auto& composer = panel.composer();
    composer.focus();
    const int homes = *home_changes_;
    QTest::keyClicks(composer.text_area(), "hello");
    // One save for the five keystrokes: its own change and the server's echo.
    ASSERT_TRUE(settle([&] {
        return draft() == std::optional<std::string>("hello") && *home_changes_ - homes >= 2;
    }));
    // On a slow machine an unrelated change of the home may still arrive meanwhile; one save a
    // keystroke would be ten.
    EXPECT_LE(*home_changes_ - homes, 3);

    QTest::keyClicks(composer.text_area(), " thread llll");
    QTest::keyClick(composer.text_area(), Qt::Key_Return);
    // Sent within the delay of the last keystroke: no draft of the text is saved, and the one
    // stored is emptied.
    ASSERT_EQ(last_reply().delivery, Delivery::Pending);
    EXPECT_EQ(last_reply().message.text, "hello thread llll");
    const auto& pal = tamsel::theme::Appearance::global().palette();
    EXPECT_TRUE(shows_colour(shot(), last_reply_body(), pal.text_muted.color()));
    EXPECT_FALSE(shows_colour(shot(), last_reply_body(), pal.text.color()));
    ASSERT_TRUE(settle([&] { return last_reply().delivery == Delivery::Sent; }));
    EXPECT_EQ(panel.items()[1].text, "1 reply");
    EXPECT_TRUE(last_reply().show_header);
    EXPECT_TRUE(settle([&] { return draft() == std::nullopt; }));
    EXPECT_TRUE(settle([&] { return shows_colour(shot(), last_reply_body(), pal.text.color()); }));

    // A second reply right after continues the group.
    QTest::keyClicks(composer.text_area(), "and more");
    QTest::keyClick(composer.text_area(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return panel.items()[1].text == "2 replies"; }));
    EXPECT_FALSE(last_reply().show_header);
    EXPECT_TRUE(settle([&] { return panel.list().at_end(); }));
}

TEST_F(ThreadPanelTest, ARefusedReplyShowsNotSentInTheDangerColourAndRetries) {
    auto& panel = open_loaded();
    // Longer than the server takes.
    panel.composer().set_wire_text(std::string(40001, 'l'));
    QTest::keyClick(panel.composer().text_area(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return last_reply().delivery == Delivery::Failed; }));
    panel.list().scroll_to(tamsel::ui::rows::ToEnd{});
    const QString retry = tamsel::ui::message::Ids::retry(last_reply().message.id);
    ASSERT_TRUE(settle([&] { return panel.targets().find(retry) != nullptr; }));
    // The server's reason stands beside it.
    const auto shown = panel.targets();
    const auto* reason = shown.find(tamsel::ui::message::Ids::refusal(last_reply().message.id));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->tooltip, QStringLiteral("`text` is too long"));
    panel.list().scroll_to(tamsel::ui::rows::ToRow{0, 0});
    const auto& pal = tamsel::theme::Appearance::global().palette();
    ASSERT_TRUE(settle([&] { return panel.list().visible().last >= 2; }));
    EXPECT_TRUE(shows_colour(shot(), last_reply_body(), pal.danger.color()));
    EXPECT_FALSE(shows_colour(shot(), last_reply_body(), pal.text.color()));

    panel.list().scroll_to(tamsel::ui::rows::ToEnd{});
    ASSERT_TRUE(settle([&] { return panel.targets().find(retry) != nullptr; }));
    ASSERT_TRUE(panel.click(retry));
    // Queued again at once, and refused again by the server.
    EXPECT_EQ(stored_thread().replies.back().delivery(), Delivery::Pending);
    EXPECT_TRUE(
        settle([&] { return stored_thread().replies.back().delivery() == Delivery::Failed; }));
}

TEST_F(ThreadPanelTest, TheAlsoSendCheckPostsTheNextReplyToTheChannelToo) {
    auto& panel = open_loaded();
    ASSERT_TRUE(panel.click("also-send"));
    EXPECT_TRUE(panel.also_send());
    QTest::keyClicks(panel.composer().text_area(), "for everyone");
    QTest::keyClick(panel.composer().text_area(), Qt::Key_Return);
    EXPECT_FALSE(panel.also_send());
    ASSERT_TRUE(settle([&] { return last_reply().delivery == Delivery::Sent; }));
    EXPECT_TRUE(last_reply().message.also_in_channel);
    EXPECT_TRUE(panel.items()[panel.items().size() - 2].also_sent);
    EXPECT_FALSE(panel.items().front().also_sent);
    // The channel shows it as well.
    EXPECT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto& entries = store->windows.find(channel_)->second.entries;
        return !entries.empty() && entries.back().message().text == "for everyone";
    }));
    // The next reply goes to the thread only.
    QTest::keyClicks(panel.composer().text_area(), "just here");
    QTest::keyClick(panel.composer().text_area(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return last_reply().delivery == Delivery::Sent; }));
    EXPECT_FALSE(panel.items()[panel.items().size() - 2].also_sent);
}

TEST_F(ThreadPanelTest, EscapeAndTheCloseButtonClose) {
    auto& panel = open_loaded();
    QTest::keyClick(panel.composer().text_area(), Qt::Key_Escape);
    ASSERT_TRUE(panel.click("close-thread"));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<s::thread_event::Close>(events_[0]));
    EXPECT_TRUE(std::holds_alternative<s::thread_event::Close>(events_[1]));
}

// Escape in a thread's reply box closes the panel; the same thread opened again in the session
// shows the files its reply box had, which went on uploading meanwhile, and sends them along.
TEST_F(ThreadPanelTest, EscapeKeepsTheReplyBoxsFilesForTheThreadsNextOpening) {
    s::Session session(*client_, tamsel::app::view_factory());
    session.select(channel_);
    const auto panel = [&]() -> th::ThreadPanel* {
        return session.thread ? qobject_cast<th::ThreadPanel*>(session.thread->widget()) : nullptr;
    };
    session.open_thread(channel_, root_);
    ASSERT_NE(panel(), nullptr);
    panel()->composer().add_bytes("plan.txt", "text/plain", {'p', 'l', 'a', 'n'});
    QTest::keyClick(panel()->composer().text_area(), Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return !session.thread; }));

    // Another thread's reply box has none of them.
    const auto other = post("another root");
    session.open_thread(channel_, other);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->composer().uploads().empty());

    session.open_thread(channel_, root_);
    ASSERT_NE(panel(), nullptr);
    const auto& uploads = panel()->composer().uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads.front().name, "plan.txt");
    ASSERT_TRUE(settle([&] {
        return std::holds_alternative<tamsel::ui::uploads::state::Done>(uploads.front().state);
    }));
    QTest::keyClick(panel()->composer().text_area(), Qt::Key_Return);
    EXPECT_TRUE(panel()->composer().uploads().empty());
    EXPECT_TRUE(settle([&] {
        for (const auto& e : stored_thread().replies)
            if (e.confirmed() && e.message().files.size() == 1 &&
                e.message().files.front().name == "plan.txt")
                return true;
        return false;
    }));
    // Sent, nothing comes back at the next opening.
    session.close_thread();
    session.open_thread(channel_, root_);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->composer().uploads().empty());
}

TEST_F(ThreadPanelTest, ClosingWithinTheDelayOfTheLastKeystrokeStillSavesTheDraft) {
    auto& panel = open_loaded();
    panel.composer().focus();
    QTest::keyClicks(panel.composer().text_area(), "half a reply");
    // Gone before its save was due: what was typed is saved as it goes.
    panel_.reset();
    EXPECT_EQ(draft(), std::optional<std::string>("half a reply"));
}

TEST_F(ThreadPanelTest, AJumpToAReplyNotLoadedYetFlashesItWhenItArrives) {
    const auto seqs = replies({"one", "two", "three"});
    ASSERT_EQ(seqs.size(), 3u);
    auto& panel = open(std::nullopt, false);
    panel.highlight(seqs[1]);
    ASSERT_FALSE(panel.thread().loaded);
    EXPECT_EQ(panel.state().target, seqs[1]);
    client_->open_thread(channel_, root_);
    ASSERT_TRUE(settle([&] { return panel.state().flash.has_value(); }));
    EXPECT_FALSE(panel.state().target);
    const auto& shown = panel.items()[th::kFirstReply + 1].row->model().message;
    EXPECT_EQ(shown.seq, seqs[1]);
    EXPECT_EQ(panel.state().flash->first, shown.id);
    EXPECT_TRUE(panel.targets().find(QStringLiteral("thread-flash-") +
                                     QString::fromStdString(shown.id.to_string())));
    // Another jump moves the flash.
    panel.highlight(seqs[2]);
    EXPECT_EQ(panel.state().flash->first,
              panel.items()[th::kFirstReply + 2].row->model().message.id);
}

TEST_F(ThreadPanelTest, MarksTheThreadReadUpToTheNewestConfirmedReplyWhileActive) {
    const auto seqs = replies({"one", "two"});
    ASSERT_EQ(seqs.size(), 2u);
    active_ = false;
    auto& panel = open_loaded();
    ASSERT_EQ(panel.thread().replies.size(), 2u);
    // What the server hears next: had the inactive panel marked the thread, the newer mark
    // would have come first.
    client_->mark_thread_read(channel_, root_, seqs[0]);
    ASSERT_TRUE(settle([&] { return thread_read() >= seqs[0]; }));
    EXPECT_EQ(thread_read(), seqs[0]);

    active_ = true;
    // A pending reply at the end is skipped.
    client_->send_inner(channel_, std::string(40001, 'l'), root_, false, {});
    panel.rerender();
    EXPECT_TRUE(settle([&] { return thread_read() == seqs[1]; }));
}

}  // namespace thread_panel_test
}  // namespace app_testing

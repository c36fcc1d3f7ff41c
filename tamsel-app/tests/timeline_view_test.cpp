// The conversation view over the real engine and the development server: opening at the end,
// read marking only in an active window, older pages keeping the reader's place, sending,
// typing with the debounced draft, sending from far up in the history, drops and the events of
// the header's, shelf's and intro's controls.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>

#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "platform/notifications.hpp"
#include "session/session.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/conversation/drop_hint.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/message/edit.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace timeline_view_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
namespace s = tamsel::session;
using tamsel_core::client::Change;
using tamsel_core::client::Client;

// The fixture of every test here: the constructor starts a development server and connects a
// client, then a test builds the view with open() or start_view(). The small readers below look at
// the client's store for channel_, so channel_ has to be set before they are used. Work that ends
// later is waited for with settle(), while checks without it expect the effect at once.
class ConversationScreenTest : public AppTest {
  protected:
    // `delays`: operations the server answers only after a while.
    explicit ConversationScreenTest(
        std::map<std::string, std::chrono::milliseconds, std::less<>> delays = {}) {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        tamsel_devserver::Config c;
        c.port = 0;
        c.messages = 1500;
        c.delays = std::move(delays);
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // Waits for the signed-in person and the channel list as well as the connection, since
        // named() searches that list right after. A constructor cannot use the ASSERT macros,
        // which return from the function, so this is an EXPECT and a failure lets the test go on.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        // The callback holds its own share of the counter instead of `this`, so the counter lives
        // as long as the callback does, even past the fixture. It is registered after the start
        // has settled, which leaves the earlier changes of the home uncounted.
        auto homes = home_changes_;
        client_->on_change(std::make_shared<const std::function<void(Change)>>([homes](Change c) {
            if (c.kind == Change::Kind::Home) ++*homes;
        }));
    }
    // The view goes first because it was built on *client_ and saves an unsaved draft while being
    // destroyed. Shutting the client down before that would take away what the view still uses.
    ~ConversationScreenTest() override {
        view_.reset();
        client_->shutdown();
    }

    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        // An unknown name fails the test without stopping it; the caller carries on with a
        // default-constructed id, so expect further failures after this one.
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    // The view of #general, shown, refreshed as the session would on every change, once its
    // first page has been laid out.
    tl::ConversationScreen& open(const std::string& name = "general") {
        start_view(name);
        // Two stages: `loaded` says that the store has the page, and non-empty rows say that a
        // refresh has carried it into the view. Tests that need to see the state before the page
        // arrives call start_view() instead.
        EXPECT_TRUE(settle([&] { return window().loaded && !view_->conversation().rows.empty(); }));
        // The rows are placed, and the rules that run after a layout have run on them.
        EXPECT_TRUE(settle([&] {
            // evaluations_ is not set back by start_view(), so this part of the wait means
            // something for the first view of a test; a second one would find it already above
            // zero.
            return view_->timeline().laid_out() && !view_->timeline().list().placed().empty() &&
                   evaluations_ > 0;
        }));
        return *view_;
    }
    // The same, at once.
    tl::ConversationScreen& start_view(const std::string& name) {
        // Set before anything else, since window(), read_position(), draft() and the others look
        // up this channel.
        channel_ = named(name);
        s::ConversationSpec spec;
        spec.channel = channel_;
        spec.placeholder = "Message #" + name;
        tl::ViewOptions options;
        // The delay is copied here, so a test has to change draft_delay_ before opening the view.
        // active_ is read through the lambda each time it is asked for and may change while the
        // view is open.
        options.draft_delay = draft_delay_;
        options.window_active = [this] { return active_; };
        view_ = std::make_unique<tl::ConversationScreen>(
            *client_, media_, spec, [this](s::ConversationEvent e) { events_.push_back(e); },
            options);
        QObject::connect(view_.get(), &tl::ConversationScreen::evaluated,
                         [this] { ++evaluations_; });
        view_->resize(700, 600);
        view_->show();
        client_->open_channel(channel_);
        // Stands in for the session, calling refresh() every 10 ms. The timer is a child of the
        // view, so resetting view_ ends it too and no tick can reach a view that is gone.
        auto* pump = new QTimer(view_.get());
        QObject::connect(pump, &QTimer::timeout, view_.get(), [this] { view_->refresh(); });
        pump->start(10);
        return *view_;
    }
    // Returns a copy, which stays as it was while the store moves on. Waiting conditions call it
    // anew on each round, and take it once per round when several fields have to belong to the
    // same state. A channel without a window gives an empty default one.
    tamsel_core::store::Window window() {
        const auto store = client_->store();
        auto it = store->windows.find(channel_);
        return it == store->windows.end() ? tamsel_core::store::Window{} : it->second;
    }
    // Walks back from the newest loaded entry and skips those the server has not confirmed yet:
    // with 8 and 9 confirmed and one more entry still on its way, the result is 9. Nothing
    // confirmed gives 0.
    std::int64_t last_confirmed() {
        const auto w = window();
        for (auto it = w.entries.rbegin(); it != w.entries.rend(); ++it)
            if (it->confirmed()) return it->message().seq;
        return 0;
    }
    // An unknown channel gives -1, not 0, so it cannot be mistaken for the 0 that last_confirmed()
    // returns for an empty window.
    std::int64_t read_position() {
        const auto store = client_->store();
        const auto* state = store->channels.find(channel_);
        return state ? state->last_read_seq : -1;
    }
    std::optional<std::string> draft() {
        const auto store = client_->store();
        const auto* d = store->draft(channel_, std::nullopt);
        return d ? std::optional<std::string>(d->text) : std::nullopt;
    }
    // The channel's own count, not the end of the loaded window. It can be ahead of
    // last_confirmed(), which is why tests wait for the two to meet before they look at the new
    // messages.
    std::int64_t channel_end() {
        const auto store = client_->store();
        const auto* state = store->channels.find(channel_);
        return state ? state->last_seq : 0;
    }
    // Ben writes `n` messages into the channel; true once Ana's store counts them. The seq of
    // the first is `first`.
    bool ben_writes(int n, std::int64_t* first = nullptr) {
        const auto ben = stored("ben@tamsel.test");
        auto other = Client::start_with_cache(ben.server, ben.token, std::nullopt, quick());
        if (!settle([&] { return other.status() == tamsel_core::client::kConnected; }))
            return false;
        // Read once Ben is connected and before he sends. With an end of 1500 and n = 40, `first`
        // becomes 1501 and the wait below ends at 1540 or later. The value of `first` relies on
        // nobody else writing to the channel meanwhile.
        const auto before = channel_end();
        if (first) *first = before + 1;
        for (int i = 0; i < n; ++i)
            other.send_inner(channel_, "news " + std::to_string(i), std::nullopt, false, {});
        const bool counted = settle([&] { return channel_end() >= before + n; });
        // Ben's client stays up until the messages are counted on the other side, because sending
        // does not wait for them to go out.
        other.shutdown();
        return counted;
    }
    // The view went away behind another conversation, as the session hides it.
    void leave_view() {
        // The view is hidden but not destroyed, and its timer goes on refreshing it. That lets a
        // test come back to the same view with revisit() and see what it remembered.
        view_->hide();
        client_->close_channel(channel_);
    }
    // The indexes of the rows on screen, first and last.
    std::pair<int, int> on_screen() {
        const auto& placed = view_->timeline().list().placed();
        // With nothing placed both indexes are -1, so callers check the first for >= 0 before
        // comparing it with a row.
        if (placed.empty()) return {-1, -1};
        return {placed.front().index, placed.back().index};
    }
    // Waits for the render-time rules to run once more.
    bool evaluated_again() {
        // The count is taken before the repaint and the activation event are triggered, so the
        // wait cannot be satisfied by an earlier run. Tests use this before checking that
        // something did not happen: without a fresh run, an unchanged value would prove nothing.
        const int before = evaluations_;
        view_->timeline().list().viewport()->update();
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(&view_->timeline(), &activation);
        return settle([&] { return evaluations_ > before; });
    }

    std::optional<Client> client_;
    NoMedia media_;
    // Filled by start_view(), or by the test itself where it needs the readers before there is a
    // view.
    ids::ChannelId channel_;
    std::unique_ptr<tl::ConversationScreen> view_;
    // What the view reported through its event callback, in the order of arrival.
    std::vector<s::ConversationEvent> events_;
    bool active_ = true;
    std::chrono::milliseconds draft_delay_{50};
    int evaluations_ = 0;
    std::shared_ptr<std::atomic<int>> home_changes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ConversationScreenTest, OpensAtTheEndAndMarksReadOnlyWhileActive) {
    // Set before the view exists, so that even its first evaluation finds the window inactive.
    active_ = false;
    auto& view = open();
    const auto marked = view.conversation().marked_seq;
    ASSERT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
    ASSERT_GT(last_confirmed(), marked);  // the server leaves a few messages unread
    ASSERT_TRUE(evaluated_again());
    // Both sides are checked: the view's own note of what it marked, and the read position in the
    // store that marking would have moved.
    EXPECT_EQ(view.conversation().marked_seq, marked);
    EXPECT_EQ(read_position(), marked);
    // Turning active is a render of its own: read marking resumes.
    active_ = true;
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(&view.timeline(), &activation);
    EXPECT_TRUE(settle([&] { return view.conversation().marked_seq == last_confirmed(); }));
    EXPECT_TRUE(settle([&] { return read_position() == last_confirmed(); }));
}

TEST_F(ConversationScreenTest, ComingBackToMoreNewThanFitsOpensAtTheDividerAndMarksWhatShows) {
    auto& view = open();
    // Everything has to be read before leaving; otherwise older unread messages would mix with
    // Ben's and move the place where the news begin.
    ASSERT_TRUE(settle([&] { return read_position() == last_confirmed(); }));
    const auto read = read_position();
    leave_view();
    // Forty messages are more than a view 600 pixels high can show, which is the case that must
    // open at the divider and not at the end.
    ASSERT_TRUE(ben_writes(40));
    // The new messages are to be in the loaded window before the return, so that the view decides
    // where to open with all of them known.
    ASSERT_TRUE(settle([&] { return last_confirmed() == channel_end(); }));

    client_->open_channel(channel_);
    view.revisit();
    view.show();
    // A negative divider_row means that there is no divider, so this waits until the return has
    // placed one.
    ASSERT_TRUE(settle([&] { return view.conversation().divider_row >= 0; }));
    const int divider = view.conversation().divider_row;
    // The divider only has to lie within the placed rows, not at a fixed spot: with rows 30 to 45
    // on screen, a divider at 32 passes and one at 46 does not.
    ASSERT_TRUE(settle([&] {
        const auto [top, bottom] = on_screen();
        return top >= 0 && top <= divider && divider <= bottom;
    }));
    ASSERT_TRUE(evaluated_again());
    EXPECT_FALSE(view.timeline().list().at_end());
    // The first of the news reached the screen and is read; the last did not and is not.
    EXPECT_TRUE(settle([&] { return read_position() > read; }));
    // Together with the wait above this puts the read position strictly between the old one and
    // the newest message: reading moved on, but not past what was shown.
    EXPECT_LT(read_position(), last_confirmed());
    EXPECT_EQ(read_position(), view.conversation().marked_seq);
}

TEST_F(ConversationScreenTest, ComingBackToAFewNewOpensAtTheEnd) {
    auto& view = open();
    ASSERT_TRUE(settle([&] { return read_position() == last_confirmed(); }));
    leave_view();
    // Two messages fit on the screen together with older ones, so the same return as in the test
    // before ends at the bottom, with everything read.
    ASSERT_TRUE(ben_writes(2));
    ASSERT_TRUE(settle([&] { return last_confirmed() == channel_end(); }));
    client_->open_channel(channel_);
    view.revisit();
    view.show();
    EXPECT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
    EXPECT_TRUE(settle([&] { return read_position() == channel_end(); }));
}

// Holds back the answer to each page request by 1500 ms, which gives a test time to look at the
// view while the page is still due. The first page is late as well, so open() takes at least that
// long here.
class SlowPagesTest : public ConversationScreenTest {
  protected:
    SlowPagesTest() : ConversationScreenTest({{"list_messages", 1500ms}}) {}
};

TEST_F(SlowPagesTest, AConversationWhosePageIsOnItsWaySaysItLoads) {
    auto& view = start_view("general");
    ASSERT_TRUE(settle([&] { return evaluations_ > 0; }));
    // Guards the next check: had the page already come, the loading notice would rightly be gone
    // and the test would say nothing.
    ASSERT_FALSE(window().loaded);
    EXPECT_TRUE(view.timeline().loading_shown());
    ASSERT_TRUE(settle([&] { return window().loaded; }));
    EXPECT_TRUE(settle([&] { return !view.timeline().loading_shown(); }));
}

TEST_F(SlowPagesTest, OpeningAMessageInPlaceMarksNothingBeforeItsPageShows) {
    auto& view = open();
    ASSERT_TRUE(settle([&] { return read_position() == last_confirmed(); }));
    const auto read = read_position();
    leave_view();
    std::int64_t first = 0;
    ASSERT_TRUE(ben_writes(3, &first));
    ASSERT_TRUE(settle([&] { return last_confirmed() == channel_end(); }));

    // As the session opens an inbox item: the view, then the message in place.
    const auto generation = window().generation;
    client_->open_channel(channel_);
    view.revisit();
    view.highlight(first);
    client_->jump_to(channel_, first);
    view.show();
    ASSERT_TRUE(evaluated_again());
    ASSERT_EQ(window().generation, generation) << "the page around the message is still due";
    // The old page was evaluated at least once with the view shown and the jump pending, and none
    // of it was marked. Marking here would count messages as read that the person has not been
    // shown.
    EXPECT_EQ(read_position(), read);
    // Once it shows, what reached the screen is read.
    ASSERT_TRUE(settle([&] { return view.conversation().generation > generation; }));
    EXPECT_TRUE(settle([&] { return read_position() >= first; }));
}

TEST_F(ConversationScreenTest, ReadAtItsEndAfterAThreadReplyKeepsNoUnreadCount) {
    // Set by hand because the readers are needed before open(), which would mark the channel as
    // read too early for this test.
    channel_ = named("general");
    const auto counts = [&] {
        const auto store = client_->store();
        const auto* state = store->channels.find(channel_);
        return state ? state->unread : 0u;
    };
    ASSERT_GT(counts(), 0u) << "the server leaves a few messages unread";
    client_->open_channel(channel_);
    ASSERT_TRUE(settle([&] { return window().loaded && !window().entries.empty(); }));
    // The oldest loaded message serves as the root, so the answer is a thread reply and not a
    // message of the channel's own timeline.
    const auto root = window().entries.front().message().id;
    // The reply moves the read position past the unread messages; their count stays.
    client_->send_inner(channel_, "a reply in the thread", root, false, {});
    // The reply takes a number in the channel without appearing among the window's entries. If the
    // newest entry is 1500 and the reply 1501, the read position is already past everything the
    // view can show, and yet the unread count is above zero.
    ASSERT_TRUE(settle([&] { return read_position() > last_confirmed(); }));
    ASSERT_GT(counts(), 0u);

    auto& view = open();
    ASSERT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
    // A rule that marks only when the position would move forward would do nothing here and leave
    // the count standing; being at the end has to clear it anyway.
    EXPECT_TRUE(settle([&] { return counts() == 0u; }));
    // The server heard of it: a fresh start of the account counts nothing either.
    const auto again = stored();
    auto fresh = Client::start_with_cache(again.server, again.token, std::nullopt, quick());
    EXPECT_TRUE(settle([&] {
        const auto store = fresh.store();
        const auto* state = store->channels.find(channel_);
        // A channel that is not in the fresh store yet must not pass as one with nothing unread,
        // hence the check for `state` first.
        return state && state->unread == 0;
    }));
    fresh.shutdown();
}

TEST_F(ConversationScreenTest, ScrollingUpLoadsOlderPagesAndKeepsThePlace) {
    auto& view = open();
    ASSERT_TRUE(window().has_more_before);
    const std::size_t loaded = window().entries.size();
    auto& list = view.timeline().list();
    // Near the top of what is loaded, which is what makes the view ask for the page before it.
    list.scroll_to(tamsel::ui::rows::ToRow{5, 3});
    // The key names the row itself, while its index shifts when older rows are put in front of it.
    // Key and position are noted before the event loop runs again, so the older page cannot have
    // arrived yet.
    const auto key = list.placed().front().key;
    const int y = list.placed().front().rect.top();
    ASSERT_TRUE(settle([&] { return window().entries.size() > loaded; }));
    // The store grows first and the rows follow with a refresh. Rows are of several kinds, not
    // just messages, so their number is compared with the old number of entries plus a margin of
    // ten.
    ASSERT_TRUE(settle([&] { return view.conversation().rows.size() > loaded + 10; }));
    // A larger index shows that rows were added above; the same key at the same height shows that
    // the reader saw nothing move.
    EXPECT_GT(list.placed().front().index, 5);
    EXPECT_EQ(list.placed().front().key, key);
    EXPECT_EQ(list.placed().front().rect.top(), y);
}

TEST_F(ConversationScreenTest, TypingSavesOneDraftAndSendingEmptiesIt) {
    auto& view = open();
    auto& composer = view.composer();
    composer.focus();
    // Counted from here, so that changes of the home from opening the conversation do not enter
    // the sum.
    const int homes = *home_changes_;
    QTest::keyClicks(composer.text_area(), "hello");
    // A save shows at once and again when the server hands the stored draft back to every
    // connection of the person, this one included: one save is two changes, one per keystroke
    // would be ten.
    ASSERT_TRUE(settle([&] {
        return draft() == std::optional<std::string>("hello") && *home_changes_ - homes >= 2;
    }));
    // On a slow machine an unrelated change of the home may still arrive meanwhile; one save a
    // keystroke would be ten.
    EXPECT_LE(*home_changes_ - homes, 3);

    QTest::keyClicks(composer.text_area(), " world");
    QTest::keyClick(composer.text_area(), Qt::Key_Return);
    // Checked without waiting: the composer is emptied by the key press itself, before the server
    // has answered.
    EXPECT_TRUE(composer.wire_text().empty());
    ASSERT_TRUE(settle([&] {
        const auto w = window();
        return !w.entries.empty() && w.entries.back().message().text == "hello world" &&
               w.entries.back().confirmed();
    }));
    EXPECT_TRUE(settle([&] { return draft() == std::nullopt; }));
    EXPECT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
}

TEST_F(ConversationScreenTest, LeavingRightAfterTypingStillSavesTheDraft) {
    // An hour keeps the debounce from firing during the test, so a saved draft can only come from
    // the view's destruction.
    draft_delay_ = std::chrono::hours(1);
    auto& view = open();
    view.composer().focus();
    QTest::keyClicks(view.composer().text_area(), "half a thought");
    view_.reset();
    EXPECT_TRUE(settle([&] { return draft() == std::optional<std::string>("half a thought"); }));
}

TEST_F(ConversationScreenTest, SendingFromFarUpFetchesTheNewestPage) {
    auto& view = open();
    const auto generation = window().generation;
    // Message 1 lies far before the newest page, so the jump leaves a window with more messages
    // after it, as the checks below make sure.
    view.highlight(1);
    client_->jump_to(channel_, 1);
    ASSERT_TRUE(settle([&] { return window().generation > generation && window().loaded; }));
    ASSERT_TRUE(settle([&] { return view.conversation().generation == window().generation; }));
    ASSERT_TRUE(window().has_more_after);
    ASSERT_TRUE(view.conversation().flash);
    // The target of the jump is used up once its row is reached, while the flash that points it
    // out is still set.
    EXPECT_FALSE(view.conversation().jump_to);

    QTest::keyClicks(view.composer().text_area(), "back to the present");
    QTest::keyClick(view.composer().text_area(), Qt::Key_Return);
    // The sent message alone is not enough: the window must also have nothing after it, and the
    // view must show that same generation. All of it is read from one snapshot per round.
    ASSERT_TRUE(settle([&] {
        const auto w = window();
        return !w.has_more_after && !w.entries.empty() &&
               w.entries.back().message().text == "back to the present" &&
               view.conversation().generation == w.generation;
    })) <<
        [&] {
            // Evaluated only when the assertion fails, as the text streamed to it is. It reads the
            // window once more, so the values are those just after the wait gave up.
            const auto w = window();
            return "more after " + std::to_string(w.has_more_after) + ", loaded " +
                   std::to_string(w.loaded) + ", " + std::to_string(w.entries.size()) +
                   " entries, the last \"" +
                   (w.entries.empty() ? std::string() : w.entries.back().message().text) +
                   "\", generation " + std::to_string(w.generation) + " shown " +
                   std::to_string(view.conversation().generation);
        }();
    EXPECT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
    EXPECT_FALSE(view.conversation().skip_divider);
    EXPECT_EQ(view.conversation().unseen, 0u);
}

TEST_F(ConversationScreenTest, DroppedFilesGoToTheComposerInOrder) {
    auto& view = open();
    const auto& hint = view.drop_hint();
    EXPECT_FALSE(hint.isVisible()) << "no drag, no hint";
    TempDir files;
    const auto local = [&](const char* name) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its address is handed out.
        std::ofstream(files / name) << name;
        return QUrl::fromLocalFile(QString::fromStdString((files / name).string()));
    };
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& u : view.composer().uploads()) out.push_back(u.name);
        return out;
    };
    QMimeData mime;
    // The web link sits between the two files on purpose: it must be left out without disturbing
    // their order.
    mime.setUrls({local("one.png"), QUrl("https://example.test/x"), local("two.txt")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(hint.isVisible());
    // The two escapes are the Unicode isolate characters around the channel name; they keep a name
    // written from right to left from rearranging the words before it.
    EXPECT_EQ(hint.text(), QStringLiteral("Drop to share in \u2068#general\u2069"));
    // Eight pixels in from each edge: in a view of 700 by 600 the hint measures 684 by 584 and
    // starts at (8, 8).
    EXPECT_EQ(hint.geometry(), view.rect().adjusted(8, 8, -8, -8));
    // The hint lies over the timeline without taking its clicks.
    const QPoint middle = view.timeline().geometry().center();
    // childAt() passes over widgets that are transparent to the mouse, so getting something other
    // than the hint shows that clicks go through it.
    EXPECT_NE(view.childAt(middle), &hint);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(hint.isVisible());

    QCoreApplication::sendEvent(&view, &enter);
    ASSERT_TRUE(hint.isVisible());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(hint.isVisible());
    EXPECT_TRUE(settle([&] { return view.composer().uploads().size() == 2; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"one.png", "two.txt"}));
    EXPECT_EQ(view.focusWidget(), view.composer().text_area());

    // Files dropped on the text area are files too, not text inserted into it.
    QMimeData third;
    third.setUrls({local("three.pdf")});
    // A scrolling text widget receives drags on its viewport, so the events are sent there, as
    // they would arrive from a real drag.
    QWidget* text_area = view.composer().text_area()->viewport();
    QDragEnterEvent over(QPoint(5, 5), Qt::CopyAction, &third, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(text_area, &over);
    EXPECT_TRUE(hint.isVisible());
    QDropEvent on_text(QPointF(5, 5), Qt::CopyAction, &third, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(text_area, &on_text);
    EXPECT_TRUE(settle([&] { return view.composer().uploads().size() == 3; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"one.png", "two.txt", "three.pdf"}));
    EXPECT_TRUE(view.composer().wire_text().empty());
    EXPECT_FALSE(hint.isVisible());

    // Links alone are no files: not taken, no hint, nothing for the composer.
    QMimeData links;
    links.setUrls({QUrl("https://example.test/y")});
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that the flag afterwards tells what the view did with the event.
    other.setAccepted(false);
    QCoreApplication::sendEvent(&view, &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_FALSE(hint.isVisible());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &dropped);
    // There is no change to wait for, so work already queued gets one chance to run before the
    // number of uploads is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.composer().uploads().size(), 3u);
}

// A file dropped on the message being edited is no text of the edit: it goes to the
// conversation's composer as an attachment, with the drop hint shown while it is dragged.
TEST_F(ConversationScreenTest, FilesDroppedOnAnEditGoToTheComposer) {
    auto& view = open();
    const tl::row::Message* row = nullptr;
    // Each hit replaces the one before, which leaves the last message row. The pointer reaches
    // into the rows, which a refresh may rebuild, so it is used before the event loop runs again.
    for (const auto& r : view.conversation().rows)
        if (const auto* m = std::get_if<tl::row::Message>(&r)) row = m;
    ASSERT_NE(row, nullptr);
    // The edit starts from this given text, whatever the message says, so the check at the end can
    // compare with a known value.
    view.start_edit(row->message.id, "before");
    auto* editor = view.editing().editor();
    ASSERT_NE(editor, nullptr);
    TempDir files;
    std::ofstream(files / "four.txt") << "four";
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((files / "four.txt").string()))});
    QWidget* edit_box = editor->composer().text_area()->viewport();
    QDragEnterEvent over(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit_box, &over);
    EXPECT_TRUE(over.isAccepted());
    EXPECT_TRUE(view.drop_hint().isVisible());
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit_box, &dropped);
    EXPECT_FALSE(view.drop_hint().isVisible());
    EXPECT_TRUE(settle([&] { return view.composer().uploads().size() == 1; }));
    EXPECT_EQ(view.composer().uploads().front().name, "four.txt");
    EXPECT_EQ(editor->composer().wire_text(), "before");
    EXPECT_TRUE(editor->composer().uploads().empty());
}

// The composer's emoji picker and its mention menu close when another conversation takes the
// conversation's place, whichever way the person went there: nothing picked lands unseen.
TEST_F(ConversationScreenTest, TheComposersPopoversCloseWhenItsConversationGivesWay) {
    // This test uses the whole window in place of the fixture's single view, so view_ stays empty.
    // The local name hides the fixture's window() for the rest of the body.
    tamsel::ui::shell::MainWindow window(*client_, tamsel::app::view_factory());
    window.resize(1100, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto& session = window.session();
    const auto general = named("general");
    const auto random = named("random");
    // One route away from the conversation. The steps with the arrow keys need not end in #random;
    // the checks only ask that another view is shown.
    struct Way {
        const char* name;
        std::function<void()> go;
    };
    const std::vector<Way> ways = {
        {"the sidebar", [&] { session.select(random); }},
        {"Alt+Down", [&] { session.step_channel(1, false); }},
        {"Alt+Up", [&] { session.step_channel(-1, false); }},
        {"a notification",
         [&] {
             session.on_notification(tamsel::platform::notifications::Open{random.to_string()});
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        session.select(general);
        tl::ConversationScreen* screen = nullptr;
        // Runs until the conversation exists, is of the expected widget type and is the one in
        // front; `screen` is filled as a side effect and stays valid for the rest of the round.
        ASSERT_TRUE(settle([&] {
            auto it = session.conversations.find(general);
            if (it == session.conversations.end()) return false;
            screen = qobject_cast<tl::ConversationScreen*>(it->second->widget());
            return screen && window.main_view() == screen && screen->isVisible();
        }));
        auto& composer = screen->composer();
        // The round before left "@b" in this composer, which is kept between visits; without
        // clearing it the next round would begin with that text.
        composer.clear();
        ASSERT_TRUE(composer.click(QStringLiteral("emoji")));
        ASSERT_NE(composer.picker(), nullptr);
        way.go();
        ASSERT_TRUE(settle([&] { return window.main_view() != screen; }));
        EXPECT_EQ(composer.picker(), nullptr);
        // Asks the window itself too, which would catch a popover still open although the composer
        // no longer refers to it.
        EXPECT_EQ(tamsel::ui::overlay::open_popover(&window), nullptr);

        session.select(general);
        // Coming back has to bring up the very same view, since `composer` still refers to it.
        ASSERT_TRUE(settle([&] { return window.main_view() == screen; }));
        composer.focus();
        QTest::keyClicks(composer.text_area(), "@b");
        ASSERT_TRUE(composer.mention_menu());
        ASSERT_NE(composer.menu_widget(), nullptr);
        way.go();
        ASSERT_TRUE(settle([&] { return window.main_view() != screen; }));
        EXPECT_FALSE(composer.mention_menu());
        EXPECT_EQ(composer.menu_widget(), nullptr);
    }
}

TEST_F(ConversationScreenTest, ADroppedPictureAndFileAreSentWithTheMessage) {
    auto& view = open();
    TempDir files;
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((files / "photo.png").string()), "PNG"));
    std::ofstream(files / "brief.pdf") << "%PDF-1.4\n%%EOF\n";
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((files / "photo.png").string())),
                  QUrl::fromLocalFile(QString::fromStdString((files / "brief.pdf").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    const auto& composer = view.composer();
    // Sending has to wait until both uploads are through. The list shows the files while they are
    // still under way, so its size alone would be too early.
    ASSERT_TRUE(settle([&] {
        return composer.uploads().size() == 2 &&
               std::none_of(composer.uploads().begin(), composer.uploads().end(),
                            [](const auto& u) { return tamsel::ui::uploads::uploading(u); });
    }));
    EXPECT_FALSE(composer.uploads()[0].picture.isNull());
    QTest::keyClicks(composer.text_area(), "the brief");
    QTest::keyClick(composer.text_area(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] {
        const auto w = window();
        return !w.entries.empty() && w.entries.back().message().text == "the brief" &&
               w.entries.back().confirmed();
    }));
    const auto sent = window().entries.back().message().files;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "photo.png");
    EXPECT_EQ(sent[0].width, 120u) << "shown as a picture";
    EXPECT_EQ(sent[0].height, 80u);
    EXPECT_EQ(sent[1].name, "brief.pdf");
    EXPECT_EQ(sent[1].mime, "application/pdf");
    // A file that is not a picture carries no width, and the receiving side tells the two apart by
    // that.
    EXPECT_FALSE(sent[1].width) << "shown as a file card";
    EXPECT_TRUE(composer.uploads().empty());
}

TEST_F(ConversationScreenTest, ShowsWhoElseTypes) {
    auto& view = open();
    const auto& line = view.typing_line();
    EXPECT_TRUE(line.text().isEmpty());
    EXPECT_EQ(line.height(), 20) << "the line keeps its height while nobody types";
    const auto ben = stored("ben@tamsel.test");
    auto other = Client::start_with_cache(ben.server, ben.token, std::nullopt, quick());
    ASSERT_TRUE(settle([&] { return other.status() == tamsel_core::client::kConnected; }));
    other.typing(channel_);
    EXPECT_TRUE(settle([&] { return line.text() == "Ben is typing"; }));
    EXPECT_TRUE(line.waiting()) << "the line empties by itself when Ben stops";
    // The own notice, here from another device of the same person, never shows.
    const auto ana = stored("ana@tamsel.test");
    auto elsewhere = Client::start_with_cache(ana.server, ana.token, std::nullopt, quick());
    ASSERT_TRUE(settle([&] { return elsewhere.status() == tamsel_core::client::kConnected; }));
    const auto me = client_->store()->me_id();
    ASSERT_TRUE(me);
    elsewhere.typing(channel_);
    // Ana's notice has to be in the store first. Otherwise the line would lack her name merely
    // because the notice had not arrived, and the check would pass for the wrong reason.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto found = store->typing.find(channel_);
        return found != store->typing.end() &&
               std::any_of(found->second.begin(), found->second.end(),
                           [&](const auto& t) { return t.user == *me; });
    }));
    // Read again once the own notice is in the store.
    int reads = 0;
    // Connected after the notice was seen, so the refresh counted here has read a store that
    // contained it.
    QObject::connect(&line, &tl::TypingLine::refreshed, [&] { ++reads; });
    ASSERT_TRUE(settle([&] { return reads > 0; }));
    // Ben's notice may have aged out on a slow machine; Ana never shows either way.
    EXPECT_FALSE(line.text().contains("Ana")) << line.text().toStdString();
    elsewhere.shutdown();
    other.shutdown();
}

TEST_F(ConversationScreenTest, APersonsNewStatusShowsOnTheirRowsWithoutANewMessage) {
    auto& view = open();
    const auto ben_session = stored("ben@tamsel.test");
    const ids::UserId ben = ids::UserId::parse(ben_session.user).value();
    // Takes the status from the copy held in the first of Ben's rows that has an author, not from
    // the store. The difference matters: the store can be up to date while the rows still show the
    // old status.
    const auto ben_status = [&]() -> std::optional<std::string> {
        for (const auto& row : view.conversation().rows)
            if (const auto* m = std::get_if<tl::row::Message>(&row))
                if (m->message.author == ben && m->author) return m->author->status_emoji;
        return std::nullopt;
    };
    ASSERT_TRUE(ben_status()) << "Ben wrote in #general";
    ASSERT_NE(*ben_status(), "\xf0\x9f\x8c\xb4");
    auto other =
        Client::start_with_cache(ben_session.server, ben_session.token, std::nullopt, quick());
    ASSERT_TRUE(settle([&] { return other.status() == tamsel_core::client::kConnected; }));
    QObject context;
    bool answered = false;
    tamsel::ui::spawn(&context, other, other.set_status("\xf0\x9f\x8c\xb4", "Away", std::nullopt),
                      [&](tamsel_core::client::Outcome<model::User> outcome) {
                          EXPECT_TRUE(outcome);
                          answered = true;
                      });
    // The answer to Ben's client and the change in Ana's store come by separate ways and in no
    // fixed order, so both are waited for.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto* user = store->user(ben);
        return answered && user && user->status_emoji == "\xf0\x9f\x8c\xb4";
    }));
    // Nothing of the channel changed; the people did, and the rows copy them.
    view.people_changed();
    EXPECT_EQ(ben_status(), "\xf0\x9f\x8c\xb4");
    other.shutdown();
}

TEST_F(ConversationScreenTest, ADensityChangeMeasuresTheRowsOnce) {
    auto& view = open();
    ASSERT_TRUE(settle([&] { return view.timeline().list().at_end(); }));
    ASSERT_FALSE(view.conversation().compact);
    auto& list = view.timeline().list();
    const int last = list.count() - 1;
    // The height of the last row in the roomy density, to compare with the same row after the
    // change.
    const int roomy = list.row_rect(last).height();
    int layouts = 0;
    QObject::connect(&list, &tamsel::ui::rows::RowList::laid_out, [&] { ++layouts; });
    const auto density = [](tamsel::prefs::Density d) {
        tamsel::prefs::update([d](tamsel::prefs::Prefs& p) { p.density = d; });
    };
    density(tamsel::prefs::Density::Compact);
    ASSERT_TRUE(evaluated_again());
    EXPECT_TRUE(view.conversation().compact);
    EXPECT_LT(list.row_rect(last).height(), roomy);
    // The number of layouts the change took; the later evaluations must add none to it.
    const int after_change = layouts;
    EXPECT_GE(after_change, 1);
    // Renders with the same density measure nothing again.
    ASSERT_TRUE(evaluated_again());
    ASSERT_TRUE(evaluated_again());
    EXPECT_EQ(layouts, after_change);
    // The preferences are shared by the whole process, so the density is put back for tests that
    // run later and expect the roomy one, as this test does at its start.
    density(tamsel::prefs::Density::Comfortable);
}

TEST_F(ConversationScreenTest, ControlsEmitTheirEvents) {
    auto& view = open();
    const ids::BookmarkId bookmark(ids::UuidBytes{7});
    view.huddle_clicked();
    view.pins_clicked();
    view.add_bookmark_clicked();
    view.bookmark_pressed(bookmark);
    view.find_clicked();
    view.details_clicked();
    view.add_people_clicked();
    // Seven calls, seven events, already there without waiting. It is an ASSERT because the lines
    // below index into the list.
    ASSERT_EQ(events_.size(), 7u);
    namespace e = s::conversation_event;
    EXPECT_TRUE(std::holds_alternative<e::Huddle>(events_[0]));
    EXPECT_TRUE(std::holds_alternative<e::ShowPins>(events_[1]));
    // Adding and opening a bookmark share one event type: no id stands for a new bookmark, an id
    // for the one that was pressed.
    EXPECT_EQ(std::get<e::Bookmark>(events_[2]).id, std::nullopt);
    EXPECT_EQ(std::get<e::Bookmark>(events_[3]).id, bookmark);
    EXPECT_TRUE(std::holds_alternative<e::Find>(events_[4]));
    EXPECT_TRUE(std::holds_alternative<e::ToggleDetails>(events_[5]));
    EXPECT_TRUE(std::holds_alternative<e::AddPeople>(events_[6]));
}

}  // namespace timeline_view_test
}  // namespace app_testing

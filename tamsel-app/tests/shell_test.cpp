// The main window shell over a Session with recording views: the layout rules, every window
// action by its keys with the focus in a text input and elsewhere, Back and Forward, closing
// the window; the overlay layer's scrim and frame; the ring banner's texts and buttons.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "platform/badge.hpp"
#include "platform/fake/badge.hpp"
#include "session/session.hpp"
#include "ui/huddle/ring_banner.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/names/names.hpp"
#include "ui/overlay/host.hpp"
#include "ui/shell/bind_keys.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/shell/window_actions.hpp"
#include "ui/sidebar/order.hpp"

namespace app_testing {
namespace shell_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace s = tamsel::session;
namespace shell = tamsel::ui::shell;
namespace ov = tamsel::ui::overlay;
namespace huddle = tamsel::ui::huddle;
using tamsel_core::client::Client;

// Puts n in the last byte of an otherwise zero id, so equal numbers give equal ids and different
// numbers never collide. The tests can therefore rebuild an id instead of passing it around.
ids::ChannelId channel_id(std::uint8_t n) {
    ids::UuidBytes b{};
    b[15] = n;
    return ids::ChannelId(b);
}

// What the recording views were asked.
struct Record {
    // One entry per set_query call, in order. Tests count the entries to tell a newly started
    // search from one that was merely focused again.
    std::vector<std::pair<std::string, s::SearchScope>> queries;
    // The select_all argument of each focus call on the search view, in order.
    std::vector<bool> search_focus;
    // What the fake call was told to do, in order. leave_and_wait adds nothing here.
    std::vector<std::string> call;
    // Unlike the other fields this is an input: a test sets it and FakeDirectory::shows_page
    // returns it.
    bool directory_page = false;
};

// Each view's widget holds a text input, so that keys can be pressed inside one.
class Held {
  public:
    // The input is a child of the widget, which deletes it. The initialiser of input_ reads w_, so
    // w_ has to stay declared before it.
    Held() : w_(std::make_unique<QWidget>()), input_(new QLineEdit(w_.get())) {}
    QWidget* get() const { return w_.get(); }
    QLineEdit* input() const { return input_; }

  private:
    std::unique_ptr<QWidget> w_;
    QLineEdit* input_;
};

class FakeConversation : public s::ConversationView {
  public:
    QWidget* widget() override { return w_.get(); }
    void refresh() override {}
    // Really moves the keyboard focus, unlike the focus methods of the other fakes. The test of a
    // conversation made with the focus depends on it.
    void focus_composer() override { w_.input()->setFocus(); }
    void highlight(std::int64_t) override {}
    Held w_;
};

class FakeThread : public s::ThreadPanel {
  public:
    // Keeps the whole spec, because channel() and root() return references into it that must last
    // as long as the panel does.
    explicit FakeThread(s::ThreadSpec spec) : spec_(std::move(spec)) {}
    QWidget* widget() override { return w_.get(); }
    const ids::ChannelId& channel() const override { return spec_.channel; }
    const ids::MessageId& root() const override { return spec_.root; }
    void highlight(std::int64_t) override {}
    void rerender() override {}
    void focus_composer() override {}

  private:
    s::ThreadSpec spec_;
    Held w_;
};

class FakeHome : public s::HomeList {
  public:
    explicit FakeHome(s::HomeTab tab) : tab_(tab) {}
    QWidget* widget() override { return w_.get(); }
    s::HomeTab tab() const override { return tab_; }
    // Only the tab number changes and the widget stays the same, so a tab switch is seen through
    // tab().
    void switch_to(s::HomeTab tab) override { tab_ = tab; }
    void refresh() override {}
    void open_first(bool) override {}
    void focus() override {}

  private:
    s::HomeTab tab_;
    Held w_;
};

class FakeSearch : public s::SearchView {
  public:
    explicit FakeSearch(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    QWidget* widget() override { return w_.get(); }
    // Appends even when the query is empty or repeated, so the length of the list is the number of
    // calls.
    void set_query(const std::string& q, s::SearchScope scope) override {
        r_->queries.emplace_back(q, scope);
    }
    void focus(bool select_all) override { r_->search_focus.push_back(select_all); }

  private:
    std::shared_ptr<Record> r_;
    Held w_;
};

class FakeDirectory : public s::DirectoryList {
  public:
    explicit FakeDirectory(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    QWidget* widget() override { return w_.get(); }
    // Reads the shared record at each call, so a test can change the answer after the view has
    // been moved into the session.
    bool shows_page() const override { return r_->directory_page; }
    void show_first_pick() override {}
    void focus_input() override {}

  private:
    std::shared_ptr<Record> r_;
    Held w_;
};

class FakeDetails : public s::DetailsPanel {
  public:
    explicit FakeDetails(ids::ChannelId c) : c_(c) {}
    QWidget* widget() override { return w_.get(); }
    const ids::ChannelId& channel() const override { return c_; }
    void reload() override {}
    bool showing_pins() const override { return false; }
    void show_pins() override {}

  private:
    ids::ChannelId c_;
    Held w_;
};

class FakeOverlay : public s::View {
  public:
    // An empty widget asks for no height of its own; the minimum gives the overlay panel something
    // to frame.
    FakeOverlay() { w_.get()->setMinimumHeight(200); }
    QWidget* widget() override { return w_.get(); }

  private:
    Held w_;
};

// Logs each toggle by a short word instead of touching any device. The log lives in the shared
// Record, so it can still be read once the session has dropped the call.
class FakeCall : public s::Call {
  public:
    FakeCall(std::shared_ptr<Record> r, ids::ChannelId c) : r_(std::move(r)), c_(c) {}
    const ids::ChannelId& channel() const override { return c_; }
    void leave() override { r_->call.emplace_back("leave"); }
    // Runs the callback at once, inside the call, so code that waits for the huddle to end carries
    // on without the event loop.
    void leave_and_wait(std::function<void()> left) override { left(); }
    void toggle_mic() override { r_->call.emplace_back("mic"); }
    void toggle_camera() override { r_->call.emplace_back("camera"); }
    void toggle_share() override { r_->call.emplace_back("share"); }
    void toggle_hand() override { r_->call.emplace_back("hand"); }
    const std::shared_ptr<tamsel::call::Shared>& shared() const override { return shared_; }

  private:
    std::shared_ptr<Record> r_;
    ids::ChannelId c_;
    // Filled at construction because shared() returns a reference to this pointer, and callers
    // then get a real object instead of null.
    std::shared_ptr<tamsel::call::Shared> shared_ = std::make_shared<tamsel::call::Shared>();
};

class FakeMedia : public s::Media {
  public:
    tamsel::ui::emoji::PictureHandle picture(const model::FileInfo&, std::uint32_t) override {
        return nullptr;
    }
};

// Drops every event sink it is given, so no view ever reports back: what the session does in these
// tests comes from the test's own calls, the window or the client. Only the search and directory
// views receive the record.
class FakeFactory : public s::ViewFactory {
  public:
    explicit FakeFactory(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    std::unique_ptr<s::Media> media(const Client&) override {
        return std::make_unique<FakeMedia>();
    }
    std::unique_ptr<s::ConversationView> conversation(const Client&, s::Media&,
                                                      const s::ConversationSpec&,
                                                      s::Sink<s::ConversationEvent>) override {
        return std::make_unique<FakeConversation>();
    }
    std::unique_ptr<s::ThreadPanel> thread(const Client&, s::Media&, const s::ThreadSpec& spec,
                                           s::Sink<s::ThreadEvent>) override {
        return std::make_unique<FakeThread>(spec);
    }
    std::unique_ptr<s::HomeList> home(const Client&, s::HomeTab tab,
                                      s::Sink<s::HomeEvent>) override {
        return std::make_unique<FakeHome>(tab);
    }
    std::unique_ptr<s::SearchView> search(const Client&, s::Media&,
                                          s::Sink<s::SearchEvent>) override {
        return std::make_unique<FakeSearch>(r_);
    }
    std::unique_ptr<s::DirectoryList> directory(const Client&,
                                                s::Sink<s::DirectoryEvent>) override {
        return std::make_unique<FakeDirectory>(r_);
    }
    std::unique_ptr<s::DetailsPanel> details(const Client&, const ids::ChannelId& channel,
                                             s::Sink<s::DetailsEvent>) override {
        return std::make_unique<FakeDetails>(channel);
    }
    std::unique_ptr<s::View> overlay(const Client&, const s::OverlaySpec&,
                                     s::Sink<ov::OverlayEvent>) override {
        return std::make_unique<FakeOverlay>();
    }

  private:
    std::shared_ptr<Record> r_;
};

// Installs the fake for the whole process, not for one session, so each fixture that calls this
// puts nullptr back in its destructor. The returned state is shared with the installed backend.
std::shared_ptr<tamsel::platform::fake::BadgeState> fake_badge() {
    auto state = std::make_shared<tamsel::platform::fake::BadgeState>();
    tamsel::platform::badge::set_backend(tamsel::platform::fake::badge_backend(state));
    return state;
}

// The layout rules need no server: a Session over an engine that never connects, its record
// filled in by hand.
class ShellLayout : public testing::Test {
  protected:
    // The order of the members matters here. badge_ is first, so the fake backend is in place
    // before the session exists, and record_ is filled by its own initialiser before the factory
    // copies it. Moving record_ below session_ would hand the factory a pointer that is not yet
    // constructed.
    ShellLayout()
        : badge_(fake_badge()),
          client_(Client::start_with_cache("http://127.0.0.1:9", "token", std::nullopt, quick())),
          session_(client_, std::make_unique<FakeFactory>(record_)) {}
    ~ShellLayout() override {
        // This body runs before the members are destroyed, so the session still exists while the
        // client stops and the badge backend is removed.
        client_.shutdown();
        tamsel::platform::badge::set_backend(nullptr);
    }
    std::shared_ptr<tamsel::platform::fake::BadgeState> badge_;
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    Client client_;
    s::Session session_;
};

TEST_F(ShellLayout, RuleTable) {
    auto& ss = session_;
    const auto a = channel_id(1);
    auto conversation = std::make_unique<FakeConversation>();
    // The raw widget pointers are taken before the views are moved into the session. Moving a
    // unique_ptr leaves the object where it is, so they stay valid as expected values for the
    // table.
    QWidget* conv = conversation->widget();
    std::unique_ptr<s::ThreadPanel> thread =
        std::make_unique<FakeThread>(s::ThreadSpec{a, ids::MessageId{}, "", {}, nullptr});
    QWidget* thr = thread->widget();
    std::unique_ptr<s::DetailsPanel> details = std::make_unique<FakeDetails>(a);
    QWidget* det = details->widget();
    auto home = std::make_unique<FakeHome>(0);
    QWidget* hom = home->widget();
    auto search = std::make_unique<FakeSearch>(record_);
    QWidget* sea = search->widget();
    auto directory = std::make_unique<FakeDirectory>(record_);
    QWidget* dir = directory->widget();
    ss.conversations.emplace(a, std::move(conversation));
    ss.home = std::move(home);
    ss.search = std::move(search);
    ss.directory = std::move(directory);

    // The nine flags are the session's state; list, pane, main and side are the expected layout.
    // In "home with a thread", for example, the thread takes the main place from the conversation
    // and nothing is left at the side.
    struct Case {
        const char* name;
        bool current, thread, details, home, target, search, directory, page, stage;
        QWidget* list;
        shell::Pane pane;
        QWidget* main;
        QWidget* side;
    };
    using P = shell::Pane;
    // clang-format off
    const std::vector<Case> cases = {
        {"nothing selected",        0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, P::Waiting, nullptr, nullptr},
        {"a conversation",          1, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, P::View,    conv,    nullptr},
        {"with its thread",         1, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, P::View,    conv,    thr},
        {"with the details",        1, 0, 1, 0, 0, 0, 0, 0, 0, nullptr, P::View,    conv,    det},
        {"thread before details",   1, 1, 1, 0, 0, 0, 0, 0, 0, nullptr, P::View,    conv,    thr},
        {"home, nothing opened",    1, 0, 1, 1, 0, 0, 0, 0, 0, hom,     P::Empty,   nullptr, nullptr},
        {"home, an entry opened",   1, 0, 1, 1, 1, 0, 0, 0, 0, hom,     P::View,    conv,    nullptr},
        {"home with a thread",      1, 1, 0, 1, 1, 0, 0, 0, 0, hom,     P::View,    thr,     nullptr},
        {"search over home",        1, 0, 0, 1, 0, 1, 0, 0, 0, sea,     P::View,    conv,    nullptr},
        {"search, no conversation", 0, 0, 0, 0, 0, 1, 0, 0, 0, sea,     P::Waiting, nullptr, nullptr},
        {"directory over all",      1, 0, 0, 1, 0, 1, 1, 0, 0, dir,     P::Empty,   nullptr, nullptr},
        {"directory's page",        1, 0, 0, 0, 0, 0, 1, 1, 0, dir,     P::None,    nullptr, nullptr},
        {"stage",                   1, 1, 1, 1, 0, 0, 0, 0, 1, nullptr, P::Stage,   nullptr, nullptr},
        {"stage, no conversation",  0, 0, 0, 0, 0, 0, 0, 0, 1, nullptr, P::Waiting, nullptr, nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every input is set again for each row, so a row doesn't depend on the one before it.
        ss.current = c.current ? std::optional(a) : std::nullopt;
        // There is one thread and one details panel, lent to the session and taken back as the
        // flags change, so their widgets are the same in all rows. "with its thread" moves the
        // thread in, "with the details" takes it back and lends the details, and "thread before
        // details" has both in.
        if (c.thread && !ss.thread) ss.thread = std::move(thread);
        if (!c.thread && ss.thread) thread = std::move(ss.thread);
        if (c.details && !ss.details) ss.details = std::move(details);
        if (!c.details && ss.details) details = std::move(ss.details);
        ss.home_shown = c.home;
        ss.home_target = c.target ? std::optional(s::HomeTarget{s::HomeTarget::Conversation{a, {}}})
                                  : std::nullopt;
        ss.search_shown = c.search;
        ss.directory_shown = c.directory;
        // Has to be set before layout_of runs, since the fake directory looks it up when asked.
        record_->directory_page = c.page;
        ss.stage = c.stage;
        // The call is always on channel a, even in "stage, no conversation", where current is
        // empty. That row shows that a call and the stage flag aren't enough without a current
        // conversation.
        ss.call = c.stage ? std::make_unique<FakeCall>(record_, a) : nullptr;
        const auto layout = shell::layout_of(ss);
        EXPECT_EQ(layout.list, c.list);
        EXPECT_EQ(layout.pane, c.pane);
        EXPECT_EQ(layout.main, c.main);
        EXPECT_EQ(layout.side, c.side);
    }
    // The last row leaves a call in the session; dropping it lets the teardown start without one.
    ss.call.reset();
}

// The width is cut to the layer less 24 px on each side, and the height to what is left below the
// top at 96 px plus the margin. A 500 px layer gives 500 - 48 = 452. A layer of 40 by 100 would
// give -8, which becomes 0, and 100 - 96 = 4. At full width the panel is centred: (1280 - 600) / 2
// = 340.
TEST(OverlayPanel, KeepsItsMarginsInANarrowWindow) {
    struct Case {
        QSize layer;
        int width, height;
        // Extra distance from the top, added to the 96 px: a margin of 10 puts the panel at 106.
        double margin;
        QRect rect;
    };
    for (const auto& c : std::vector<Case>{
             {{1280, 800}, 600, 300, 0, {340, 96, 600, 300}},
             {{1280, 800}, 600, 300, 10, {340, 106, 600, 300}},
             {{500, 800}, 600, 300, 0, {24, 96, 452, 300}},
             {{40, 100}, 600, 300, 0, {24, 96, 0, 4}},
             {{1280, 300}, 480, 900, 0, {400, 96, 480, 204}},
         }) {
        EXPECT_EQ(ov::panel_rect(c.layer, c.width, c.height, c.margin), c.rect)
            << c.layer.width() << "x" << c.layer.height();
    }
}

class OverlayHost : public testing::Test {
  protected:
    // Opens a command bar 200 px high in a 1280 by 800 window and waits for the rise to end, so
    // each test starts from final geometry and not from a frame of the animation.
    OverlayHost() : host_(&window_) {
        window_.resize(1280, 800);
        view_->setMinimumHeight(200);
        window_.show();
        host_.show_view(ov::OverlayType::CommandBar, view_.get());
        // The rise has come to rest.
        EXPECT_TRUE(settle([&] { return !host_.rise().moving(); }, 5s));
    }

    // The window is declared before the host, its child, so the host is destroyed first and takes
    // itself off the window's list of children. In the other order the window would try to delete
    // a member it doesn't own.
    QWidget window_;
    ov::Host host_;
    std::unique_ptr<QWidget> view_ = std::make_unique<QWidget>();
};

TEST_F(OverlayHost, FramesTheViewBelowTheTopAndCentred) {
    ASSERT_NE(host_.panel(), nullptr);
    EXPECT_EQ(host_.objectName(), "overlay-scrim");
    EXPECT_EQ(host_.geometry(), window_.rect());
    EXPECT_EQ(host_.panel()->objectName(), "command-bar");
    // The x is (1280 - 600) / 2 = 340, and the height is the view's minimum of 200 plus a border
    // of 1 px above and below.
    EXPECT_EQ(host_.rise_wrapper()->geometry(), QRect(340, 96, 600, 202));
    // Inside the 1 px border.
    EXPECT_EQ(view_->geometry(), QRect(1, 1, 598, 200));
    EXPECT_TRUE(view_->isVisible());
    // The window narrows: 24 px margins stay.
    window_.resize(560, 800);
    // 560 - 2 * 24 = 512. No waiting is needed: the host has followed the window by the time
    // resize returns.
    EXPECT_EQ(host_.rise_wrapper()->geometry(), QRect(24, 96, 512, 202));
}

TEST_F(OverlayHost, AViewThatFixesItsHeightGetsItAsItChanges) {
    // A layout whose hint is taller than the height the view fixes for itself.
    auto view = std::make_unique<QWidget>();
    // The view owns the layout, and through it the text edit, so neither needs deleting here.
    auto* layout = new QVBoxLayout(view.get());
    layout->addWidget(new QPlainTextEdit);
    view->setFixedHeight(100);
    // A precondition of the test: were the hint not larger than the fixed height, the panel could
    // follow the hint and the checks below would not show it.
    ASSERT_GT(view->sizeHint().height(), 100);
    host_.show_view(ov::OverlayType::CommandBar, view.get());
    ASSERT_TRUE(settle([&] { return !host_.rise().moving(); }, 5s));
    // The fixed 100 px plus the two border pixels, and not the taller hint of the layout.
    EXPECT_EQ(host_.rise_wrapper()->height(), 102);
    // Fewer rows: the panel follows the new height.
    view->setFixedHeight(60);
    // The panel may follow only once the event loop has passed the change on, so the height is
    // waited for: 60 + 2 = 62.
    EXPECT_TRUE(settle([&] { return host_.rise_wrapper()->height() == 62; }, 5s));
}

TEST_F(OverlayHost, OnlyAPressOnTheScrimDismisses) {
    QSignalSpy dismissed(&host_, &ov::Host::scrim_pressed);
    // The centre of the panel in the host's own coordinates, for clicking on the host where the
    // panel lies.
    const QPoint inside = host_.rise_wrapper()->geometry().center();
    // A press inside, released on the scrim.
    QTest::mousePress(view_.get(), Qt::LeftButton, {}, view_->rect().center());
    // The release alone reaches the scrim. If the host acted on releases, dragging a text
    // selection out of the panel would close it.
    QTest::mouseRelease(&host_, Qt::LeftButton, {}, QPoint(10, 10));
    // Sent straight to the host, so the host must compare the position with the panel; it can't
    // rely on the panel having taken the click.
    QTest::mouseClick(&host_, Qt::LeftButton, {}, inside);
    EXPECT_EQ(dismissed.count(), 0);
    // The same spot as the accepted click below, so only the button makes the difference.
    QTest::mouseClick(&host_, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(dismissed.count(), 0);
    QTest::mouseClick(&host_, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(OverlayHost, TheViewerFillsTheLayerWithoutScrim) {
    QSignalSpy dismissed(&host_, &ov::Host::scrim_pressed);
    auto viewer = std::make_unique<QWidget>();
    host_.show_view(ov::OverlayType::Viewer, viewer.get());
    // The viewer gets no frame, so callers of panel() have to allow for null while an overlay is
    // showing.
    EXPECT_EQ(host_.panel(), nullptr);
    EXPECT_EQ(viewer->geometry(), window_.rect());
    // The command bar's view is handed back.
    EXPECT_EQ(view_->parentWidget(), nullptr);
    EXPECT_FALSE(view_->isVisible());
    host_.clear();
    EXPECT_FALSE(host_.isVisible());
    // Views are only lent to the host. With no parent left, the test's unique_ptr is the sole
    // owner and nothing is deleted twice.
    EXPECT_EQ(viewer->parentWidget(), nullptr);
    EXPECT_EQ(dismissed.count(), 0);
}

// The window over the development server's workspace with the recording views.
class Shell : public AppTest {
  protected:
    // The badge fake goes in before the window and its session are made. The client is optional
    // because its server and token are known only once stored() has run.
    Shell() : badge_(fake_badge()) {
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // Waits for the connection, the user and the channels, because the tests read the current
        // conversation and look channels up by name straight away.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        window_ =
            std::make_unique<shell::MainWindow>(*client_, std::make_unique<FakeFactory>(record_));
        window_->resize(shell::kMainWidth, shell::kMainHeight);
        window_->show();
        // Two steps join a key to its effect: the bindings map keystrokes to action names, and the
        // registration gives those names their handlers, with session_of finding the session to
        // act on.
        keys_.bind(tamsel::ui::window_bindings());
        shell::register_window_actions(keys_, window_.get(), shell::session_of);
    }
    ~Shell() override {
        // The window goes first because it holds a session built on the client, which must not be
        // shut down under it. After a test that released the window this does nothing.
        window_.reset();
        client_->shutdown();
        tamsel::platform::badge::set_backend(nullptr);
    }
    s::Session& session() { return window_->session(); }
    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        // Marks the test as failed but lets it run on with a default id, since a fatal assertion
        // can't be used in a function that returns a value.
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    std::optional<Client> client_;
    std::shared_ptr<tamsel::platform::fake::BadgeState> badge_;
    std::unique_ptr<shell::MainWindow> window_;
    tamsel::ui::KeyMap keys_;
};

TEST_F(Shell, PlacesTheViewsTheSessionNames) {
    auto& ss = session();
    ASSERT_TRUE(ss.current);
    QWidget* conversation = ss.conversations.at(*ss.current)->widget();
    EXPECT_EQ(window_->main_view(), conversation);
    EXPECT_TRUE(conversation->isVisible());
    ss.open_details(*ss.current);
    ASSERT_TRUE(ss.details);
    EXPECT_EQ(window_->side_view(), ss.details->widget());
    // The panel is placed at once, but its width settles only when the layout has run.
    EXPECT_TRUE(settle([&] { return ss.details->widget()->width() == shell::kSidePanelWidth; }));
    ss.show_home(0);
    ASSERT_TRUE(ss.home);
    EXPECT_EQ(window_->list_view(), ss.home->widget());
    // With home shown and nothing opened from it, the conversation has no place, although it is
    // still the session's current one. The table row "home, nothing opened" states the same rule.
    EXPECT_EQ(window_->pane(), shell::Pane::Empty);
    EXPECT_EQ(window_->side_view(), nullptr);
    auto* empty = window_->findChild<QWidget*>("shell-empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    // The conversation left the window but lives on with its view.
    EXPECT_FALSE(conversation->isVisible());
    // With a list showing, Back closes the list and does not step through the history, so the same
    // conversation returns.
    shell::back(ss);
    EXPECT_EQ(window_->main_view(), conversation);
    EXPECT_TRUE(conversation->isVisible());
    EXPECT_EQ(window_->list_view(), nullptr);
}

TEST_F(Shell, AConversationMadeWithTheFocusGetsItOncePlaced) {
    // Qt reports a focus widget only within the active window, so without this the last check
    // could never pass.
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(settle([&] { return QApplication::activeWindow() == window_.get(); }));
    auto& ss = session();
    const auto random = named("random");
    // A precondition: if random were already current, selecting it would not exercise the placing
    // of another view.
    ASSERT_NE(ss.current, random);
    ss.select(random);
    // Held as a QWidget pointer to compare with focusWidget(). The fake has a single line edit, so
    // the search finds the one that focus_composer focuses.
    QWidget* input = ss.conversations.at(random)->widget()->findChild<QLineEdit*>();
    EXPECT_TRUE(settle([&] { return QApplication::focusWidget() == input; }));
}

TEST_F(Shell, AnOverlayOpensOnItsScrimAndAPressOutsideClosesIt) {
    auto& ss = session();
    ss.toggle_overlay(ov::kind::BrowseChannels{});
    auto& host = window_->overlay_host();
    ASSERT_TRUE(host.isVisible());
    ASSERT_NE(host.panel(), nullptr);
    EXPECT_EQ(host.panel()->objectName(), "channel-browser");
    EXPECT_EQ(host.view(), ss.overlay->view->widget());
    // While the panel is still rising, a click could land somewhere other than where the settled
    // panel lies.
    ASSERT_TRUE(settle([&] { return !host.rise().moving(); }, 5s));
    QTest::mouseClick(host.view(), Qt::LeftButton);
    EXPECT_TRUE(ss.overlay);
    // A point 20 px down is above the panel, whose top is at least 96 px from the edge, so it hits
    // the scrim.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(ss.overlay);
    EXPECT_FALSE(host.isVisible());
}

// The parts of the session and the record that a window action can change, copied together so that
// one check can test several of them.
struct Snapshot {
    std::optional<ids::ChannelId> current;
    std::size_t pos = 0;
    std::optional<ov::OverlayType> overlay;
    bool home = false, search = false, directory = false, details = false;
    // Set only while home is shown, so a tab check also fails if the home list isn't on screen.
    std::optional<s::HomeTab> tab;
    std::size_t calls = 0;
    std::size_t queries = 0;
    bool operator==(const Snapshot&) const = default;
};

TEST_F(Shell, EveryWindowActionByItsKeysInATextInputAndElsewhere) {
    auto& ss = session();
    const auto general = named("general");
    // Called anew at each poll, so the checks see the current state and not the one right after
    // the key press.
    auto snapshot = [&] {
        Snapshot out;
        out.current = ss.current;
        out.pos = ss.history_pos;
        if (ss.overlay) out.overlay = ss.overlay->type;
        out.home = ss.home_shown;
        out.search = ss.search_shown;
        out.directory = ss.directory_shown;
        out.details = ss.details != nullptr;
        if (ss.home_shown && ss.home) out.tab = ss.home->tab();
        out.calls = record_->call.size();
        out.queries = record_->queries.size();
        return out;
    };
    // From a known place: the general channel after one other, a huddle joined.
    auto reset = [&] {
        ss.dismiss_overlay();
        ss.close_details();
        ss.select(named("random"));
        ss.select(general);
        ss.call = std::make_unique<FakeCall>(record_, general);
        record_->call.clear();
    };
    using Check = std::function<bool(const Snapshot&)>;
    auto overlay_is = [](ov::OverlayType t) {
        return Check([t](const Snapshot& s) { return s.overlay == t; });
    };
    auto tab_is = [](s::HomeTab t) { return Check([t](const Snapshot& s) { return s.tab == t; }); };
    auto call_did = [this](const char* what) {
        // Compares the whole log, so a key handled twice fails: {"mic", "mic"} is not {"mic"}.
        return Check([this, what](const Snapshot&) {
            return record_->call == std::vector<std::string>{what};
        });
    };
    struct Case {
        const char* keys;
        Check done;
    };
    // The check for cmd-[ works on positions. At the newest of 5 entries the position is 4, so one
    // step back is 3, and 3 + 2 equals the size. The two search keys want exactly one query, which
    // tells one opened search from two.
    const std::vector<Case> cases = {
        {"cmd-k", overlay_is(ov::OverlayType::CommandBar)},
        {"cmd-t", overlay_is(ov::OverlayType::CommandBar)},
        {"shift-cmd-l", overlay_is(ov::OverlayType::ChannelBrowser)},
        {"cmd-n", overlay_is(ov::OverlayType::PeoplePicker)},
        {"alt-up", [&](const Snapshot& s) { return s.current && *s.current != general; }},
        {"alt-down", [&](const Snapshot& s) { return s.current && *s.current != general; }},
        {"cmd-[",
         [&](const Snapshot& s) { return s.current != general && s.pos + 2 == ss.history.size(); }},
        {"shift-cmd-a", call_did("mic")},
        {"shift-cmd-v", call_did("camera")},
        {"shift-cmd-s", call_did("share")},
        {"shift-cmd-r", call_did("hand")},
        {"shift-cmd-i", [](const Snapshot& s) { return s.details; }},
        {"cmd-1", tab_is(0)},
        {"cmd-2", tab_is(1)},
        {"cmd-3", tab_is(2)},
        {"cmd-4", tab_is(3)},
        {"cmd-5", [](const Snapshot& s) { return s.directory; }},
        {"cmd-f", [](const Snapshot& s) { return s.search && s.queries == 1; }},
        {"shift-cmd-f", [](const Snapshot& s) { return s.search && s.queries == 1; }},
    };
    // Each key runs twice because a text input could swallow it or need a binding of its own; the
    // second pass sends it to the window itself.
    for (const bool in_input : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.keys) + (in_input ? " in a text input" : " elsewhere"));
            reset();
            // Cleared for every case, because the search checks count queries from zero.
            record_->queries.clear();
            QWidget* conversation = ss.conversations.at(general)->widget();
            // The cast gives both branches a common type; a QLineEdit pointer and a window pointer
            // do not convert to each other.
            QWidget* target = in_input
                                  ? static_cast<QWidget*>(conversation->findChild<QLineEdit*>())
                                  : window_.get();
            // Uses the same keystroke notation as the bindings and turns it into the Qt key and
            // modifiers to send.
            const auto keys = tamsel::ui::parse_keystroke(c.keys);
            ASSERT_TRUE(keys);
            QTest::keyClick(target, keys->key(), keys->keyboardModifiers());
            // The action may run after the key event has returned, so the result is polled for up
            // to three seconds.
            EXPECT_TRUE(settle([&] { return c.done(snapshot()); }, 3s));
        }
    }
    ss.call.reset();
}

TEST_F(Shell, TheKeylessActionsAndTheQuietOnesRunByName) {
    auto& ss = session();
    struct Case {
        const char* action;
        std::optional<ov::OverlayType> overlay;
    };
    for (const auto& c :
         std::vector<Case>{{"tamsel::NewChannel", ov::OverlayType::NewChannel},
                           {"tamsel::NewGroup", ov::OverlayType::GroupEditor},
                           {"tamsel::InvitePeople", ov::OverlayType::InviteDialog},
                           {"tamsel::AddCustomEmoji", ov::OverlayType::EmojiEditor}}) {
        SCOPED_TRACE(c.action);
        // Clears the previous overlay, so the type checked below can only come from the action
        // just dispatched.
        ss.dismiss_overlay();
        EXPECT_TRUE(keys_.dispatch(c.action));
        ASSERT_TRUE(ss.overlay);
        EXPECT_EQ(ss.overlay->type, c.overlay);
    }
    // A second press of a toggling action closes its overlay; the others open theirs again.
    EXPECT_TRUE(keys_.dispatch("tamsel::AddCustomEmoji"));
    // The loop ended with the emoji editor open. Dispatching its action again keeps an overlay up,
    // whereas the two NewChannel dispatches below open that dialog and then close it.
    EXPECT_TRUE(ss.overlay);
    EXPECT_TRUE(keys_.dispatch("tamsel::NewChannel"));
    EXPECT_TRUE(keys_.dispatch("tamsel::NewChannel"));
    EXPECT_FALSE(ss.overlay);
    // Without a huddle the huddle keys change nothing.
    ASSERT_FALSE(ss.call);
    // The return value says that the name has a handler, not that anything changed: the huddle
    // actions return true here and still leave the log empty.
    for (const char* a : {"tamsel::ToggleMute", "tamsel::ToggleCamera", "tamsel::ToggleShare",
                          "tamsel::RaiseHand", "tamsel::StartHuddle", "tamsel::MarkAllRead",
                          "tamsel::PreviousUnread", "tamsel::NextUnread"})
        EXPECT_TRUE(keys_.dispatch(a)) << a;
    EXPECT_TRUE(record_->call.empty());
    // A fixed count, so adding or removing a window action means changing this number too.
    EXPECT_EQ(shell::window_actions().size(), 27u);
}

TEST_F(Shell, KeysPressedInAnotherWindowGoToThatWindow) {
    QWidget other;
    auto* input = new QLineEdit(&other);
    other.show();
    // Control with K is how Qt spells cmd-k, the key that opens the command bar when pressed in
    // the main window.
    QTest::keyClick(input, Qt::Key_K, Qt::ControlModifier);
    // Runs whatever the key press may have queued; otherwise the check below could pass merely
    // because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(session().overlay);
}

TEST_F(Shell, BackLeavesAListInPlaceAndForwardLeavesItToo) {
    auto& ss = session();
    const auto general = named("general");
    const auto random = named("random");
    ss.select(random);
    ss.select(general);
    // The position of general, the newest entry. The rest of the test is measured from it.
    const auto pos = ss.history_pos;
    ss.show_home(0);
    // The first Back only closes home: conversation and position stay. The second one moves a
    // step, to random at pos - 1.
    shell::back(ss);
    EXPECT_FALSE(ss.home_shown);
    EXPECT_EQ(ss.current, general);
    EXPECT_EQ(ss.history_pos, pos);
    shell::back(ss);
    EXPECT_EQ(ss.current, random);
    EXPECT_EQ(ss.history_pos, pos - 1);
    ss.show_directory();
    // Forward follows the same rule: it first closes the directory on random, and only the next
    // one moves on to general.
    shell::forward(ss);
    EXPECT_FALSE(ss.directory_shown);
    EXPECT_EQ(ss.current, random);
    shell::forward(ss);
    EXPECT_EQ(ss.current, general);
    // At the newest entry.
    shell::forward(ss);
    EXPECT_EQ(ss.current, general);
    EXPECT_EQ(ss.history_pos, pos);
}

TEST_F(Shell, FindEverywhereOpensAnEmptySearchOrFocusesTheShownOne) {
    auto& ss = session();
    shell::find_everywhere(ss);
    EXPECT_TRUE(ss.search_shown);
    ASSERT_EQ(record_->queries.size(), 1u);
    EXPECT_EQ(record_->queries[0], (std::pair<std::string, s::SearchScope>{"", 0}));
    // Opening the search may have focused it already, so the count is taken here and the next call
    // is expected to add exactly one.
    const auto focused = record_->search_focus.size();
    shell::find_everywhere(ss);
    EXPECT_EQ(record_->queries.size(), 1u);
    ASSERT_EQ(record_->search_focus.size(), focused + 1);
    // The text is selected when a shown search is focused again, so typing replaces the old query.
    EXPECT_TRUE(record_->search_focus.back());
}

TEST_F(Shell, ClosingTheWindowForgetsIt) {
    auto& g = tamsel::app::global();
    // The window is released from the fixture because WA_DeleteOnClose makes Qt delete it; a
    // unique_ptr still holding it would delete it a second time.
    auto* window = window_.release();
    QPointer<QWidget> gone(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    g.main_window = window;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(g.main_window);
    // Qt defers this deletion to the event loop, so the QPointer becomes null only a little later,
    // while the global pointer has to be empty as soon as close returns.
    EXPECT_TRUE(settle([&] { return !gone; }));
}

TEST(BindKeys, BothBindsWithoutAContextAndInInput) {
    // Being constexpr, the pair has to be computable at compile time, so the test also stops
    // building if both() loses that.
    constexpr auto pair = shell::bind_keys::both("cmd-k", "tamsel::ToggleCommandBar");
    EXPECT_EQ(pair[0].context, "");
    EXPECT_EQ(pair[1].context, "Input");
    for (const auto& b : pair) {
        EXPECT_EQ(b.keystroke, "cmd-k");
        EXPECT_EQ(b.action, "tamsel::ToggleCommandBar");
    }
}

// A store with a caller, a group conversation, a channel and a direct conversation.
struct RingStore {
    // Fills the store with users 1 to 3 and channels 1 to 3, leaving every other number free to
    // stand for an unknown one. users keeps the order of creation, so users[0] is Ana and users[2]
    // is the one whose name is only spaces.
    RingStore() {
        const std::pair<int, const char*> people[] = {
            {1, "Ana Alves"}, {2, "Ben Okafor"}, {3, "   "}};
        for (auto [n, name] : people) {
            model::User u;
            ids::UuidBytes b{};
            b[15] = static_cast<std::uint8_t>(n);
            u.id = ids::UserId(b);
            u.name = name;
            store.users[u.id] = u;
            users.push_back(u.id);
        }
        // Ben is the signed-in user, so a ring from users[0] comes from someone else.
        store.me = store.users.at(users[1]);
        const std::pair<int, model::ChannelKind> kinds[] = {{1, model::ChannelKind::Group},
                                                            {2, model::ChannelKind::Public},
                                                            {3, model::ChannelKind::Dm}};
        for (auto [n, kind] : kinds) {
            model::ChannelState state;
            state.channel.id = channel_id(static_cast<std::uint8_t>(n));
            state.channel.kind = kind;
            // All three share a name, so only their kind can explain a difference in the banner's
            // text.
            state.channel.name = "design";
            state.channel.members = {users[0], users[1]};
            store.channels.upsert(state);
        }
    }
    // Doesn't check that the channel or the caller exists, which lets the tests build rings from
    // unknown ones.
    tamsel_core::store::Ring ring(std::uint8_t channel, ids::UserId from) const {
        return {channel_id(channel), ids::CallId{}, from, {}};
    }
    tamsel_core::store::Store store;
    std::vector<ids::UserId> users;
};

TEST(RingBanner, TextsForEachKindOfConversationAndCaller) {
    RingStore rs;
    const auto* group = rs.store.channels.find(channel_id(1));
    ASSERT_NE(group, nullptr);
    // Taken from the function that names conversations, so the test checks that the banner uses it
    // and doesn't fix the wording of a group's name.
    const QString group_name =
        QString::fromStdString(tamsel::ui::names::conversation(rs.store, group->channel));
    ids::UuidBytes stranger{};
    // The store's users differ only in the last byte and have zero here, so this id can't match
    // any of them.
    stranger[0] = 0x77;
    struct Case {
        const char* name;
        std::uint8_t channel;
        ids::UserId from;
        QString caller;
        QString subtitle;
        bool known;
    };
    // A caller missing from the store and one with a blank name both read "Someone", but only the
    // missing one leaves text.caller empty. Among the conversations, only the group is named in
    // the subtitle.
    const std::vector<Case> cases = {
        {"group", 1, rs.users[0], "Ana Alves", "wants to huddle with " + group_name, true},
        {"channel", 2, rs.users[0], "Ana Alves", "wants to huddle with you", true},
        {"direct", 3, rs.users[0], "Ana Alves", "wants to huddle with you", true},
        {"unknown conversation", 9, rs.users[0], "Ana Alves", "wants to huddle with you", true},
        {"unknown caller", 2, ids::UserId(stranger), "Someone", "wants to huddle with you", false},
        {"blank name", 2, rs.users[2], "Someone", "wants to huddle with you", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = huddle::ring_text(rs.store, rs.ring(c.channel, c.from));
        EXPECT_EQ(text.name, c.caller);
        EXPECT_EQ(text.subtitle, c.subtitle);
        EXPECT_EQ(text.caller.has_value(), c.known);
        EXPECT_EQ(text.channel, channel_id(c.channel));
    }
    // An empty group name would still match the expected subtitle, so the name is checked on its
    // own.
    EXPECT_FALSE(group_name.isEmpty());
}

TEST(RingBanner, SitsInTheCornerAndItsButtonsAnswerTheRing) {
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    RingStore rs;
    QWidget window;
    window.resize(1000, 700);
    huddle::RingBanner banner(&window);
    window.show();
    // Showing a window also shows its children unless they were hidden explicitly, so the banner
    // has to hide itself until it has a ring.
    EXPECT_FALSE(banner.isVisible());
    banner.set_ring(huddle::ring_text(rs.store, rs.ring(2, rs.users[0])));
    EXPECT_TRUE(banner.isVisible());
    // 12 px from the top and right edges and 320 px wide: x is 1000 - 12 - 320 = 668.
    EXPECT_EQ(banner.geometry(), QRect(1000 - 12 - 320, 12, 320, huddle::kRingHeight));
    std::vector<ids::ChannelId> declined, joined;
    QObject::connect(&banner, &huddle::RingBanner::declined,
                     [&](const ids::ChannelId& c) { declined.push_back(c); });
    QObject::connect(&banner, &huddle::RingBanner::joined,
                     [&](const ids::ChannelId& c) { joined.push_back(c); });
    // Looked up after set_ring has given the banner a ring to show. The targets are areas painted
    // in one widget, not child buttons, so the clicks below go to the banner at their centres.
    const auto* decline = banner.targets().find("ring-decline");
    const auto* join = banner.targets().find("ring-join");
    ASSERT_TRUE(decline && join);
    EXPECT_EQ(decline->cursor, Qt::PointingHandCursor);
    EXPECT_EQ(decline->rect.height(), 32);
    EXPECT_EQ(decline->rect.width(), join->rect.width());
    // Pressed on Decline and released on Join: neither.
    QTest::mousePress(&banner, Qt::LeftButton, {}, decline->rect.center().toPoint());
    // A button counts only if the press and the release fall on the same target, which lets the
    // user slide off to cancel.
    QTest::mouseRelease(&banner, Qt::LeftButton, {}, join->rect.center().toPoint());
    QTest::mouseClick(&banner, Qt::LeftButton, {}, decline->rect.center().toPoint());
    // Exactly one entry is expected, so a signal from the cancelled press above would show up here
    // as a second.
    EXPECT_TRUE(settle([&] { return declined.size() == 1; }));
    EXPECT_TRUE(joined.empty());
    EXPECT_EQ(declined, std::vector<ids::ChannelId>{channel_id(2)});
    QTest::mouseClick(&banner, Qt::LeftButton, {}, join->rect.center().toPoint());
    EXPECT_TRUE(settle([&] { return joined.size() == 1; }));
    window.resize(800, 700);
    // The banner keeps its distance from the right edge when the window narrows: 800 - 12 - 320 =
    // 468.
    EXPECT_EQ(banner.x(), 800 - 12 - 320);
    banner.set_ring(std::nullopt);
    EXPECT_FALSE(banner.isVisible());
}

}  // namespace shell_test
}  // namespace app_testing

// The conversation views the main window keeps over the real engine and the development server:
// only the most recently shown ones live on; one let go comes back where it was read, with its
// draft, and one that holds files or an edit in place is kept.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QTest>

#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/sidebar/order.hpp"

namespace app_testing {
namespace session_views_test {

namespace ids = tamsel_proto::ids;
namespace s = tamsel::session;
namespace tl = tamsel::ui::timeline;
using tamsel_core::client::Client;

class SessionViews : public AppTest {
  protected:
    SessionViews() {
        tamsel_devserver::Config c;
        c.port = 0;
        c.channels = 14;
        c.messages = 900;
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto account = stored();
        client_ = Client::start_with_cache(account.server, account.token, std::nullopt, quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   client_->store()->channels.size() > s::kKeptConversations + 2;
        }));
        {
            const auto store = client_->store();
            order_ = tamsel::ui::sidebar::order(store->channels.states(), {});
        }
        window_ = dynamic_cast<tamsel::ui::shell::MainWindow*>(
            tamsel::ui::shell::open_main_window(*client_, tamsel::app::view_factory()));
        EXPECT_NE(window_, nullptr);
        if (!window_) return;
        QApplication::setActiveWindow(window_);
        // Nothing unread: every conversation opens where it was left, not at its divider.
        session().mark_all_read();
        EXPECT_TRUE(settle([&] {
            const auto store = client_->store();
            for (const auto& state : store->channels)
                if (state.unread != 0) return false;
            return true;
        }));
    }
    ~SessionViews() override {
        delete window_;
        client_->shutdown();
    }

    s::Session& session() { return window_->session(); }

    tl::ConversationScreen* screen_of(const ids::ChannelId& channel) {
        const auto found = session().conversations.find(channel);
        if (found == session().conversations.end()) return nullptr;
        auto* handle = dynamic_cast<tl::ConversationHandle*>(found->second.get());
        return handle ? handle->screen() : nullptr;
    }

    // Whether the rules that run after a render have taken the place on screen.
    static bool place_taken(tl::ConversationScreen& screen) {
        const auto shown = screen.timeline().reading_place();
        const auto taken = screen.place();
        if (!shown || !taken) return !shown && !taken;
        return shown->identity == taken->identity && shown->top == taken->top;
    }
    // Selects the conversation and waits until its loaded rows are on screen and the rules
    // that run after a render have run.
    tl::ConversationScreen& visit(const ids::ChannelId& channel) {
        session().select(channel);
        tl::ConversationScreen* screen = nullptr;
        EXPECT_TRUE(settle([&] {
            screen = screen_of(channel);
            return screen && screen->isVisible() && screen->conversation().seen_loaded &&
                   screen->timeline().laid_out() && !screen->timeline().list().placed().empty() &&
                   place_taken(*screen);
        }));
        return *screen;
    }
    // Visits `count` conversations after the first, each once.
    void visit_others(std::size_t count) {
        for (std::size_t i = 1; i <= count; ++i) visit(order_.at(i));
    }

    std::optional<Client> client_;
    std::vector<ids::ChannelId> order_;
    tamsel::ui::shell::MainWindow* window_ = nullptr;
};

TEST_F(SessionViews, TheOldestViewGoesAndComesBackWhereItWasReadWithItsDraft) {
    ASSERT_NE(window_, nullptr);
    const auto first = order_.front();
    auto& screen = visit(first);
    auto& list = screen.timeline().list();
    const int rows = static_cast<int>(screen.conversation().rows.size());
    ASSERT_GT(rows, 30);
    list.scroll_to(tamsel::ui::rows::ToRow{rows - 20, 5});
    ASSERT_TRUE(settle([&] { return screen.place() && place_taken(screen); }));
    const auto place = screen.place();
    QTest::keyClicks(screen.composer().text_area(), "half a thought");

    visit_others(s::kKeptConversations);
    EXPECT_FALSE(session().conversations.contains(first));
    EXPECT_EQ(session().conversations.size(), s::kKeptConversations);
    EXPECT_EQ(session().places.at(first), *place);

    auto& again = visit(first);
    EXPECT_EQ(again.composer().wire_text(), "half a thought");
    const auto now = again.timeline().reading_place();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->identity, place->identity);
    EXPECT_EQ(now->top, place->top);
    EXPECT_FALSE(session().places.contains(first));
}

// Whether a view was still kept when the widget first painted.
class KeptAtFirstPaint : public QObject {
  public:
    KeptAtFirstPaint(QWidget* widget, std::function<bool()> kept) : kept_(std::move(kept)) {
        widget->installEventFilter(this);
    }
    std::optional<bool> kept;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !kept) kept = kept_();
        return false;
    }

  private:
    std::function<bool()> kept_;
};

TEST_F(SessionViews, TheOldestViewGoesOnlyAfterTheChosenOnePaints) {
    ASSERT_NE(window_, nullptr);
    const auto first = order_.front();
    visit(first);
    visit_others(s::kKeptConversations - 1);
    ASSERT_EQ(session().conversations.size(), s::kKeptConversations);
    const auto next = order_.at(s::kKeptConversations);
    session().select(next);
    auto* screen = screen_of(next);
    ASSERT_NE(screen, nullptr);
    // The screen itself: its timeline may first paint only once its messages are in.
    KeptAtFirstPaint watch(screen, [&] { return session().conversations.contains(first); });
    ASSERT_TRUE(settle([&] { return watch.kept.has_value(); }));
    EXPECT_TRUE(*watch.kept);
    ASSERT_TRUE(settle([&] { return !session().conversations.contains(first); }));
    EXPECT_EQ(session().conversations.size(), s::kKeptConversations);
}

TEST_F(SessionViews, AViewAtTheEndComesBackAtTheEnd) {
    ASSERT_NE(window_, nullptr);
    const auto first = order_.front();
    auto& screen = visit(first);
    ASSERT_TRUE(screen.timeline().list().at_end());
    EXPECT_FALSE(screen.place());
    visit_others(s::kKeptConversations);
    ASSERT_FALSE(session().conversations.contains(first));
    EXPECT_FALSE(session().places.contains(first));
    auto& again = visit(first);
    EXPECT_TRUE(again.timeline().list().at_end());
}

TEST_F(SessionViews, AViewHoldingWhatTheDraftDoesNotKeepStaysUntilItIsDone) {
    ASSERT_NE(window_, nullptr);
    struct Case {
        const char* name;
        std::function<void(tl::ConversationScreen&)> hold;
        std::function<void(tl::ConversationScreen&)> done;
    };
    const std::vector<Case> cases = {
        {"a file attached",
         [](tl::ConversationScreen& v) { v.composer().add_bytes("a.txt", "text/plain", {'a'}); },
         [](tl::ConversationScreen& v) {
             v.composer().remove_upload(v.composer().uploads().front().id);
         }},
        {"a message edited in place",
         [](tl::ConversationScreen& v) {
             for (const auto& row : v.conversation().rows)
                 if (const auto* m = std::get_if<tl::row::Message>(&row)) {
                     v.start_edit(m->message.id, m->message.text);
                     return;
                 }
         },
         [](tl::ConversationScreen& v) { v.editing().stop(); }},
    };
    const auto first = order_.front();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& screen = visit(first);
        c.hold(screen);
        ASSERT_TRUE(screen.holds_work());
        visit_others(s::kKeptConversations + 1);
        // It is the oldest and stays; younger views go in its place.
        EXPECT_EQ(screen_of(first), &screen);
        EXPECT_EQ(session().conversations.size(), s::kKeptConversations);
        EXPECT_FALSE(session().conversations.contains(order_.at(1)));
        // Once done with, it goes with the next visit like any other.
        c.done(screen);
        EXPECT_FALSE(screen.holds_work());
        visit(order_.at(s::kKeptConversations + 2));
        EXPECT_FALSE(session().conversations.contains(first));
        EXPECT_EQ(session().conversations.size(), s::kKeptConversations);
    }
}

}  // namespace session_views_test
}  // namespace app_testing

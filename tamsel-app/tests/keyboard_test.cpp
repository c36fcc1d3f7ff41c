// The keyboard over the real program and the development server: where the focus goes when a
// conversation is chosen, and the paging keys of the composer and the timeline.

#include <functional>
#include <vector>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "platform/notifications.hpp"
#include "session/session.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/sidebar/sidebar_view.hpp"

namespace app_testing {
namespace keyboard_test {

namespace ids = tamsel_proto::ids;
namespace app = tamsel::app;
using tamsel_core::client::Client;

bool focus_inside(const QWidget* outer) {
    const QWidget* focused = QApplication::focusWidget();
    return focused && outer && (focused == outer || outer->isAncestorOf(focused));
}

bool activate(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    return settle([&] { return QApplication::activeWindow() == window; });
}

class MainWindowKeys : public AppTest {
  protected:
    MainWindowKeys() {
        tamsel_devserver::Config c;
        c.port = 0;
        c.messages = 300;
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto signed_in = stored();
        client_ =
            Client::start_with_cache(signed_in.server, signed_in.token, std::nullopt, quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   client_->store()->channels.size() >= 3;
        }));
        auto& g = app::global();
        g.keys = std::make_shared<tamsel::ui::KeyMap>();
        g.keys->bind(tamsel::ui::window_bindings());
        window_ = dynamic_cast<tamsel::ui::shell::MainWindow*>(
            tamsel::ui::shell::open_main_window(*client_, app::view_factory()));
        EXPECT_NE(window_, nullptr);
        EXPECT_TRUE(activate(window_));
        EXPECT_TRUE(settle([&] { return session().current && composer_of_current(); }));
    }
    ~MainWindowKeys() override {
        delete window_;
        app::global().keys.reset();
        client_->shutdown();
    }

    tamsel::session::Session& session() { return window_->session(); }
    tamsel::ui::timeline::ConversationScreen* screen_of_current() {
        auto& s = session();
        if (!s.current) return nullptr;
        const auto it = s.conversations.find(*s.current);
        if (it == s.conversations.end()) return nullptr;
        return dynamic_cast<tamsel::ui::timeline::ConversationScreen*>(it->second->widget());
    }
    QTextEdit* composer_of_current() {
        auto* screen = screen_of_current();
        return screen ? screen->findChild<QTextEdit*>() : nullptr;
    }
    // A conversation other than the current one.
    ids::ChannelId another() {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.id != session().current) return state.channel.id;
        ADD_FAILURE() << "only one conversation";
        return {};
    }
    // Once the conversation is on screen, the keyboard is in its composer.
    bool composer_has_focus() {
        return settle([&] {
            QTextEdit* composer = composer_of_current();
            return composer && composer->isVisible() && QApplication::focusWidget() == composer;
        });
    }

    std::optional<Client> client_;
    tamsel::ui::shell::MainWindow* window_ = nullptr;
};

TEST_F(MainWindowKeys, EachWayIntoAConversationGivesItsComposerTheFocus) {
    auto* sidebar = window_->findChild<tamsel::ui::sidebar::SidebarView*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    struct Way {
        const char* name;
        std::function<void(const ids::ChannelId&)> go;
    };
    const std::vector<Way> ways = {
        {"a click on its sidebar row",
         [&](const ids::ChannelId& to) {
             const QString id = (QStringLiteral("ch-") + QString::fromStdString(to.to_string()));
             const auto* row = sidebar->hits().find(id);
             ASSERT_NE(row, nullptr);
             const QPoint at = row->rect.center().toPoint();
             QWidget* under = sidebar->childAt(at);
             if (!under) under = sidebar;
             QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(sidebar, at));
         }},
        {"Alt+Down",
         [&](const ids::ChannelId&) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
         }},
        {"a notification's click",
         [&](const ids::ChannelId& to) {
             session().on_notification(
                 tamsel::platform::notifications::Open{to.to_string() + "/-/x"});
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The keyboard starts in the sidebar's list, away from any composer.
        sidebar->findChild<QWidget*>("sidebar-scroll")->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(settle([&] { return focus_inside(sidebar); }));
        const auto before = session().current;
        way.go(another());
        ASSERT_TRUE(settle([&] { return session().current != before; }));
        EXPECT_TRUE(composer_has_focus());
        // Typing lands in it.
        QTest::keyClicks(QApplication::focusWidget(), "hi");
        EXPECT_EQ(composer_of_current()->toPlainText(), "hi");
        composer_of_current()->clear();
    }
}

TEST_F(MainWindowKeys, PagingKeysMoveTheTimelineFromAShortComposerAndHomeAndEndInIt) {
    auto* screen = screen_of_current();
    ASSERT_NE(screen, nullptr);
    auto& list = screen->findChild<tamsel::ui::timeline::TimelineWidget*>()->list();
    ASSERT_TRUE(settle([&] { return list.count() > 40 && list.at_end(); }));
    QTextEdit* composer = composer_of_current();
    composer->setFocus();
    ASSERT_TRUE(settle([&] { return composer->hasFocus(); }));
    const auto top = [&] { return list.verticalScrollBar()->value(); };

    struct Case {
        const char* text;
        bool moves;
    };
    for (const Case c : {Case{"", true}, Case{"one line", true}, Case{"first\nsecond", false}}) {
        SCOPED_TRACE(c.text);
        composer->setPlainText(QString::fromUtf8(c.text));
        list.scroll_to(tamsel::ui::rows::ToEnd{});
        QCoreApplication::processEvents();
        const int end = top();
        QTest::keyClick(composer, Qt::Key_PageUp);
        if (c.moves) {
            EXPECT_LT(top(), end);
            EXPECT_GE(top(), end - list.viewport()->height());
            const int up = top();
            QTest::keyClick(composer, Qt::Key_PageDown);
            EXPECT_GT(top(), up);
        } else {
            EXPECT_EQ(top(), end);
        }
        EXPECT_TRUE(composer->hasFocus());
    }
    composer->clear();

    // In the timeline: Home goes to the oldest message loaded, End back to the newest.
    list.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(settle([&] { return list.hasFocus(); }));
    const int rows_before = list.count();
    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_TRUE(settle([&] {
        // Older messages may load once the top shows; the first row of before stays in view.
        const int first_then = list.count() - rows_before;
        const auto shown = list.visible();
        return shown.first <= first_then && first_then <= shown.last;
    }));
    EXPECT_FALSE(list.at_end());
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_TRUE(settle([&] { return list.at_end(); }));
}

}  // namespace keyboard_test
}  // namespace app_testing

// The toolbar and the inline editor inside the conversation view, over the real engine and the
// development server: the pointer over a row shows its toolbar, "Mark unread" moves the "NEW"
// divider and holds read marking, and "Edit message" places the editor in its row.

#include <memory>

#include <QTest>
#include <QTimer>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "no_media.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/conversation/conversation_view.hpp"

namespace app_testing {
namespace message_screen_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace tl = tamsel::ui::timeline;
namespace message = tamsel::ui::message;
namespace s = tamsel::session;
using tamsel_core::client::Client;

class MessageScreenTest : public AppTest {
  protected:
    MessageScreenTest() {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        const auto session = stored();
        // Read marks reach the server at once: one still waiting for its pause would land after
        // a "Mark unread" made in the meantime and move the read position forward again.
        auto engine = quick();
        engine.read_mark_delay = std::chrono::milliseconds(0);
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, engine);
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        {
            const auto store = client_->store();
            for (const auto& state : store->channels)
                if (state.channel.name == "general") channel_ = state.channel.id;
        }
        s::ConversationSpec spec;
        spec.channel = channel_;
        spec.placeholder = "Message #general";
        tl::ViewOptions options;
        options.window_active = [] { return true; };
        view_ = std::make_unique<tl::ConversationScreen>(
            *client_, media_, spec, [](s::ConversationEvent) {}, options);
        QObject::connect(view_.get(), &tl::ConversationScreen::evaluated,
                         [this] { ++evaluations_; });
        view_->resize(800, 600);
        view_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        client_->open_channel(channel_);
        auto* pump = new QTimer(view_.get());
        QObject::connect(pump, &QTimer::timeout, view_.get(), [this] { view_->refresh(); });
        pump->start(10);
        EXPECT_TRUE(settle([&] {
            return loaded() && !view_->conversation().rows.empty() &&
                   view_->timeline().list().at_end();
        }));
    }
    ~MessageScreenTest() override {
        view_.reset();
        client_->shutdown();
    }

    bool loaded() {
        const auto store = client_->store();
        auto it = store->windows.find(channel_);
        return it != store->windows.end() && it->second.loaded;
    }
    std::int64_t read_position() {
        const auto store = client_->store();
        const auto* state = store->channels.find(channel_);
        return state ? state->last_read_seq : -1;
    }
    // The newest sent message row of the view that passes the test.
    template <class Test>
    std::optional<model::Message> newest_row(Test&& test) {
        const auto& rows = view_->conversation().rows;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const auto* m = std::get_if<tl::row::Message>(&*it);
            if (m && !m->message.system && m->delivery == tl::Delivery::Sent && test(m->message))
                return m->message;
        }
        return std::nullopt;
    }
    QWidget* viewport() { return view_->timeline().list().viewport(); }

    // Moves the pointer over the message's row: its toolbar shows.
    message::ToolbarWidget* hover(const ids::MessageId& id) {
        const auto rect = view_->timeline().message_rect(id);
        EXPECT_TRUE(rect.has_value());
        if (!rect) return nullptr;
        // From elsewhere first: a move to where the pointer already is reports nothing.
        QTest::mouseMove(viewport(), QPoint(1, 1));
        QTest::mouseMove(viewport(), rect->center());
        EXPECT_TRUE(settle([&] { return view_->tools().toolbar(id) != nullptr; }));
        return view_->tools().toolbar(id);
    }
    void click_bar(message::ToolbarWidget* bar, const QString& name) {
        ASSERT_NE(bar, nullptr);
        const auto* t =
            bar->hits().find(name + "-" + QString::fromStdString(bar->subject()->id.to_string()));
        ASSERT_NE(t, nullptr);
        QTest::mouseClick(bar, Qt::LeftButton, {}, t->rect.center().toPoint());
    }
    void click_entry(const QString& id) {
        auto* card = dynamic_cast<message::CardWidget*>(view_->tools().popover());
        ASSERT_NE(card, nullptr);
        const auto* t = card->hits().find(id);
        ASSERT_NE(t, nullptr);
        QTest::mouseClick(card, Qt::LeftButton, {}, t->rect.center().toPoint());
    }
    bool evaluated_again() {
        const int before = evaluations_;
        QEvent activation(QEvent::ActivationChange);
        QCoreApplication::sendEvent(&view_->timeline(), &activation);
        return settle([&] { return evaluations_ > before; });
    }

    std::optional<Client> client_;
    NoMedia media_;
    ids::ChannelId channel_;
    std::unique_ptr<tl::ConversationScreen> view_;
    int evaluations_ = 0;
};

TEST_F(MessageScreenTest, MarkUnreadMovesTheDividerAndHoldsReadMarking) {
    const auto me = *client_->store()->me_id();
    ASSERT_TRUE(settle([&] { return view_->conversation().marked_seq > 0; }));
    const auto m = newest_row([&](const model::Message& x) { return x.author != me; });
    ASSERT_TRUE(m);
    auto* bar = hover(m->id);
    click_bar(bar, "more");
    click_entry("menu-unread-" + QString::fromStdString(m->id.to_string()));
    auto& c = view_->conversation();
    EXPECT_TRUE(c.hold_unread);
    EXPECT_EQ(c.divider_seq, m->seq - 1);
    EXPECT_EQ(c.marked_seq, m->seq - 1);
    // The divider is right above the message.
    bool above = false;
    for (std::size_t i = 1; i < c.rows.size(); ++i) {
        const auto* row = std::get_if<tl::row::Message>(&c.rows[i]);
        if (row && row->message.id == m->id)
            above = std::holds_alternative<tl::row::New>(c.rows[i - 1]);
    }
    EXPECT_TRUE(above);
    ASSERT_TRUE(settle([&] { return read_position() == m->seq - 1; }));
    // At the end of the list and active, the view still does not mark read by itself.
    ASSERT_TRUE(view_->timeline().list().at_end());
    ASSERT_TRUE(evaluated_again());
    EXPECT_EQ(c.marked_seq, m->seq - 1);
    EXPECT_EQ(read_position(), m->seq - 1);
}

TEST_F(MessageScreenTest, EditMessagePlacesTheEditorInItsRowAndSubmitsOnce) {
    client_->send_inner(channel_, "an own line", std::nullopt, false, {});
    std::optional<model::Message> m;
    ASSERT_TRUE(settle([&] {
        m = newest_row([](const model::Message& x) { return x.text == "an own line"; });
        return m.has_value() && view_->timeline().message_rect(m->id).has_value();
    }));
    const int before = view_->timeline().message_rect(m->id)->height();
    auto* bar = hover(m->id);
    click_bar(bar, "more");
    click_entry("menu-edit-" + QString::fromStdString(m->id.to_string()));
    ASSERT_TRUE(settle([&] {
        auto* editor = view_->editing().editor();
        return editor && editor->isVisible();
    }));
    auto* editor = view_->editing().editor();
    const auto* room = view_->timeline().targets().find(message::Ids::editor(m->id));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(editor->geometry(), room->rect.toRect());
    EXPECT_GT(view_->timeline().message_rect(m->id)->height(), before);
    EXPECT_TRUE(editor->composer().text_area()->hasFocus());
    // No toolbar on the row being edited.
    EXPECT_EQ(view_->tools().toolbar(m->id), nullptr);

    editor->composer().text_area()->setPlainText("an edited line");
    QTest::keyClick(editor->composer().text_area(), Qt::Key_Return);
    EXPECT_EQ(view_->editing().id(), std::nullopt);
    EXPECT_EQ(view_->conversation().editing, std::nullopt);
    EXPECT_TRUE(view_->composer().text_area()->hasFocus());
    ASSERT_TRUE(settle([&] {
        return newest_row([&](const model::Message& x) {
                   return x.id == m->id && x.text == "an edited line";
               })
            .has_value();
    }));
}

}  // namespace message_screen_test
}  // namespace app_testing

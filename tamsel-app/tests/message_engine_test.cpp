/*
 * Drives message rows, the inline editor, the hover toolbar and the reaction picker against a
 * running client and the fixture's server. A click or key press goes from the widget through the
 * engine's actions to the client, and the outcome is read back from the client's store. Replies
 * come later, so the tests poll the store with `settle` and read it anew at each try. Counters
 * around the edit and delete requests show whether a request was made at all, which the store
 * alone can't tell. Some tests stop the server midway to see what happens to work that can't be
 * sent.
 */
#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <QLineEdit>
#include <QTest>

#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/log.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/message/edit.hpp"
#include "ui/message/engine_actions.hpp"
#include "ui/message/message_row.hpp"
#include "ui/message/toolbar.hpp"
#include "ui/spawn.hpp"

namespace message_engine_test {

namespace {

using app_testing::settle;
using tamsel_core::client::Client;
using tamsel_core::store::Delivery;
namespace message = tamsel::ui::message;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// Gives each test a connected client with one open channel that holds at least one confirmed
// message. Helpers read that channel's window from the store, and `edits_` counts the edit
// requests made through `counted_edit`.
class MessageEngineTest : public app_testing::AppTest {
  protected:
    // The order matters: the first channel can be taken once the client is connected, knows its
    // user and has a channel list, and the window has entries once the channel is opened. The
    // tests rely on this and dereference `me_id()` and `newest()` without asking again. The waits
    // use EXPECT because a fatal assertion can't be used in a constructor.
    MessageEngineTest() {
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt,
                                           app_testing::quick());
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        channel_ = client_->store()->channels.begin()->channel.id;
        client_->open_channel(channel_);
        EXPECT_TRUE(settle([&] { return newest().has_value(); }));
    }
    // Runs before the base fixture is destroyed, so the client ends while what it was started with
    // still exists.
    ~MessageEngineTest() override { client_->shutdown(); }

    // The newest confirmed message of the channel's window.
    std::optional<model::Message> newest() {
        const auto store = client_->store();
        auto it = store->windows.find(channel_);
        // A window that is absent or still loading counts as having no message, which lets the
        // constructor wait on this same function.
        if (it == store->windows.end() || !it->second.loaded) return std::nullopt;
        std::optional<model::Message> out;
        // The last match wins, as the entries run from oldest to newest. Pending and failed sends
        // are skipped, and so are system messages.
        for (const auto& entry : it->second.entries)
            if (entry.confirmed() && !entry.message().system) out = entry.message();
        return out;
    }

    // The message of the channel's window with the id, as the Store has it now.
    std::optional<tamsel_core::store::Entry> entry(const ids::MessageId& id) {
        const auto store = client_->store();
        auto it = store->windows.find(channel_);
        if (it == store->windows.end()) return std::nullopt;
        // Looks through all entries, confirmed or not, so a caller that cares about the delivery
        // has to check it on the entry it gets.
        for (const auto& e : it->second.entries)
            if (e.message().id == id) return e;
        return std::nullopt;
    }

    // Sends a message of the viewer's and waits for the server to confirm it.
    model::Message own(const std::string& text) {
        // Confirmation is recognised by the text of the newest message. Two calls in a row with
        // the same text would let the second one return the first message, so the tests give their
        // messages different texts. On a timeout the test is marked as failed and the newest
        // message seen, or an empty one, is returned.
        client_->send_inner(channel_, text, std::nullopt, false, {});
        std::optional<model::Message> sent;
        EXPECT_TRUE(settle([&] {
            sent = newest();
            return sent && sent->text == text;
        }));
        return sent.value_or(model::Message{});
    }

    // The newest confirmed message of somebody else.
    model::Message others() {
        const auto store = client_->store();
        // Deleted messages are left out as well, since the callers need a text that can be put
        // into an editor. The last match is the newest.
        const auto me = *store->me_id();
        std::optional<model::Message> out;
        for (const auto& e : store->windows.at(channel_).entries)
            if (e.confirmed() && !e.message().system && !e.message().deleted &&
                e.message().author != me)
                out = e.message();
        EXPECT_TRUE(out.has_value());
        return out.value_or(model::Message{});
    }

    // The engine's edit request, counted.
    message::EditCall counted_edit() {
        // The wrapper counts before it forwards, so refused edits and edits made without a
        // connection count too. The counter is shared by pointer and captured by value, so the
        // returned call doesn't depend on the fixture or on this function's frame.
        auto real = message::engine_edit(*client_);
        auto count = edits_;
        return [real, count](ids::ChannelId channel, ids::MessageId id, std::string text) {
            ++*count;
            return real(channel, id, std::move(text));
        };
    }

    // Replaces the whole text and then submits with a real Return key, so the editor's own key
    // handling is part of the test. Submitting can close the editor, so callers fetch it from
    // `Editing` again afterwards.
    static void type(message::Editor& editor, const QString& text) {
        editor.composer().text_area()->setPlainText(text);
        QTest::keyClick(editor.composer().text_area(), Qt::Key_Return);
    }

    std::optional<Client> client_;
    ids::ChannelId channel_;
    std::shared_ptr<std::atomic<int>> edits_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(MessageEngineTest, APillClickTogglesTheViewersReactionOnTheServer) {
    auto m = *newest();
    // The pill is added to the local copy only, with no users in it. It gives the row something to
    // click, while the server's message still has no such reaction.
    m.reactions = {{"🦔", {}}};
    auto actions = message::engine_actions(*client_, channel_);
    const auto model = [&] {
        const auto store = client_->store();
        return message::make_model(*store, m, tamsel_core::store::Delivery::Sent, true, false);
    }();
    message::Row row(model, actions);
    message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    tamsel::ui::hit::Registry targets;
    // The row's targets can be found without a window or a paint: the row is measured at 700 px
    // and lays its targets out in a rectangle of that height.
    row.targets(QRect(0, 0, 700, row.measure(700, env)), env, targets);
    const auto* pill = targets.find(message::Ids::reaction(m.id, "🦔"));
    ASSERT_NE(pill, nullptr);
    pill->activate();
    const auto me = *client_->store()->me_id();
    ASSERT_TRUE(settle([&] {
        const auto now = newest();
        // If another message has become the newest, its reactions must not be taken for this
        // one's.
        if (!now || now->id != m.id) return false;
        // The user list has to be exactly the viewer, so the click added one reaction and nobody
        // else's.
        for (const auto& r : now->reactions)
            if (r.emoji == "🦔" && r.users == std::vector<ids::UserId>{me}) return true;
        return false;
    }));
}

TEST_F(MessageEngineTest, ASubmittedEditClosesAtOnceAndSendsOneEdit) {
    const auto m = own("first version");
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    // Starting takes the message's text as sent over the wire, and the check below expects the
    // composer to give the same text back.
    editing.start(m.id, m.text);
    ASSERT_NE(editing.editor(), nullptr);
    EXPECT_EQ(editing.editor()->composer().wire_text(), "first version");
    type(*editing.editor(), QStringLiteral("second version"));
    // Closed before any reply.
    EXPECT_EQ(editing.id(), std::nullopt);
    // The request is already counted when the Return key has been handled: it is made during the
    // submit, not at a later turn of the event loop.
    EXPECT_EQ(*edits_, 1);
    ASSERT_TRUE(settle([&] {
        const auto now = entry(m.id);
        return now && now->message().text == "second version" && now->message().edited_at;
    }));
    // Counted again after the server's confirmation, so a reply that caused a second request would
    // show here.
    EXPECT_EQ(*edits_, 1);
}

TEST_F(MessageEngineTest, ARefusedEditReopensWithTheSubmittedText) {
    // The server refuses edits of another person's message.
    const auto m = others();
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    editing.start(m.id, m.text);
    // The submit closes the editor as for an accepted edit. The refusal comes later and opens it
    // again on the same message, marked as failed and holding what was typed.
    type(*editing.editor(), QStringLiteral("typed with care"));
    EXPECT_EQ(editing.id(), std::nullopt);
    ASSERT_TRUE(settle([&] { return editing.id() == m.id; }));
    ASSERT_NE(editing.editor(), nullptr);
    EXPECT_TRUE(editing.editor()->failed());
    EXPECT_EQ(editing.editor()->composer().wire_text(), "typed with care");
    // The refused text must not stay in the store: the message reads there as it did before.
    EXPECT_EQ(entry(m.id)->message().text, m.text);
    EXPECT_EQ(*edits_, 1);

    // Once the server is gone the same happens: nothing typed is lost.
    stop_server();
    // The client has to notice the lost connection first, so that the second submit is surely made
    // without one.
    ASSERT_TRUE(settle([&] { return client_->status() != tamsel_core::client::kConnected; }));
    // The editor is still open from the refusal, so no new `start` is needed. Two submits give two
    // requests in the end, which shows that neither was repeated on its own.
    type(*editing.editor(), QStringLiteral("second try"));
    ASSERT_TRUE(settle([&] { return editing.id() == m.id; }));
    EXPECT_EQ(editing.editor()->composer().wire_text(), "second try");
    EXPECT_EQ(*edits_, 2);
}

TEST_F(MessageEngineTest, ABlankSubmitOrEscapeCancelsWithoutARequest) {
    const auto m = own("keep me");
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    int changes = 0;
    QObject::connect(&editing, &message::Editing::changed, [&] { ++changes; });
    editing.start(m.id, m.text);
    // Spaces, a newline and a tab count as blank, so Return here cancels the edit and doesn't
    // submit an empty message.
    type(*editing.editor(), QStringLiteral("  \n\t "));
    EXPECT_EQ(editing.id(), std::nullopt);
    editing.start(m.id, m.text);
    QTest::keyClick(editing.editor()->composer().text_area(), Qt::Key_Escape);
    EXPECT_EQ(editing.id(), std::nullopt);
    // Two edits, each opened once and closed once, make four signals. A cancel that signalled
    // twice, or not at all, would change the sum.
    EXPECT_EQ(changes, 4);
    // The edit request would have been made before the editor closed.
    EXPECT_EQ(*edits_, 0);
    EXPECT_EQ(entry(m.id)->message().text, "keep me");
}

TEST_F(MessageEngineTest, CtrlEnterOnABlankEditDoesNothing) {
    const auto m = own("keep me too");
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    // Both ways to press Enter with Ctrl: the main key, and the keypad's, which Qt reports as
    // `Key_Enter` with the keypad modifier.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    for (const auto& c : {Case{Qt::Key_Return, Qt::ControlModifier},
                          Case{Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier}}) {
        SCOPED_TRACE(c.key);
        editing.start(m.id, m.text);
        auto* area = editing.editor()->composer().text_area();
        area->setPlainText(QStringLiteral("  "));
        QTest::keyClick(area, c.key, c.modifiers);
        // Fatal, because the next line uses the editor, which is gone once the edit has closed.
        ASSERT_EQ(editing.id(), m.id) << "the edit stays open";
        // Still the same two spaces: the key press neither submitted nor added a line.
        EXPECT_EQ(editing.editor()->composer().wire_text(), "  ");
        // Closes the editor without a submit, so the second case starts from a fresh one. The
        // request count below covers this as well.
        editing.stop();
    }
    EXPECT_EQ(*edits_, 0);
    EXPECT_EQ(entry(m.id)->message().text, "keep me too");
}

TEST_F(MessageEngineTest, AnEditKeepsItsMentionChips) {
    const auto me = client_->store()->me_id()->to_string();
    // A mention travels as `<@id>` in the text. The editor has to turn it into a chip when it
    // opens and back into the same form when it submits.
    const auto m = own("ping <@" + me + "> again");
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    editing.start(m.id, m.text);
    auto& composer = editing.editor()->composer();
    ASSERT_EQ(composer.text_area()->logical().chips().size(), 1u);
    EXPECT_EQ(composer.text_area()->logical().chips()[0].chip.id, me);
    // The cursor is moved to the end first, so the "!" lands after "again" wherever the editor had
    // put it, and the chip isn't touched by the typing.
    QTest::keyClick(composer.text_area(), Qt::Key_End);
    QTest::keyClicks(composer.text_area(), "!");
    QTest::keyClick(composer.text_area(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] {
        const auto now = entry(m.id);
        return now && now->message().text == "ping <@" + me + "> again!";
    }));
}

TEST_F(MessageEngineTest, StartingAnotherEditDropsTheFirstWithoutARequest) {
    const auto first = own("one");
    const auto second = own("two");
    QWidget host;
    message::Editing editing(&host, *client_, channel_, counted_edit(),
                             tamsel::ui::on_engine(*client_));
    editing.start(first.id, first.text);
    // The changed text is never submitted. Starting the second edit must discard it and not send
    // it on the first message's behalf.
    editing.editor()->composer().text_area()->setPlainText("changed but left");
    editing.start(second.id, second.text);
    EXPECT_EQ(editing.id(), second.id);
    EXPECT_EQ(editing.editor()->composer().wire_text(), "two");
    EXPECT_EQ(*edits_, 0);
}

TEST_F(MessageEngineTest, TheConfirmationDeletesOnceAndCancelSendsNothing) {
    const auto m = own("delete me");
    QWidget window;
    window.resize(800, 400);
    auto* host = new QWidget(&window);
    host->setGeometry(window.rect());
    // The calls are those of the engine. Only the delete is wrapped below, so it can be counted
    // and still reaches the server.
    auto calls = message::engine_calls(*client_, host);
    int deletes = 0;
    // The original call is copied into the lambda before the member is overwritten. Calling the
    // member from inside would call the wrapper itself without end.
    calls.delete_message = [real = calls.delete_message, &deletes](const ids::ChannelId& c,
                                                                   const ids::MessageId& id) {
        ++deletes;
        real(c, id);
    };
    message::ToolbarOwner owner;
    // The toolbar knows messages by id and asks for the rest through this function. Each call
    // searches the current store, and a message that has left the window gives no subject.
    owner.subject = [&](const ids::MessageId& id) -> std::optional<message::Subject> {
        const auto store = client_->store();
        for (const auto& e : store->windows.at(channel_).entries)
            if (e.message().id == id) return message::subject_of(*store, e.message());
        return std::nullopt;
    };
    // No message list exists here, so a fixed rectangle stands for the row the toolbar is placed
    // at.
    owner.row_rect = [](const ids::MessageId&) {
        return std::optional<QRect>(QRect(0, 100, 800, 60));
    };
    auto* tools = new message::Tools(host, std::move(calls), std::move(owner));
    window.show();
    // Mouse clicks need a window that is really on screen, so the toolbar isn't used before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    tools->hover(m.id);
    const QString id = QString::fromStdString(m.id.to_string());
    // The popover is fetched at each click, because choosing "menu-delete" exchanges the menu for
    // the confirmation. Targets carry the message's id at the end, as in "delete-confirm-" and the
    // id. A failed ASSERT in here leaves the lambda, not the test.
    const auto click = [&](const QString& target) {
        auto* card = dynamic_cast<message::CardWidget*>(tools->popover());
        ASSERT_NE(card, nullptr);
        const auto* t = card->hits().find(target + "-" + id);
        ASSERT_NE(t, nullptr);
        QTest::mouseClick(card, Qt::LeftButton, {}, t->rect.center().toPoint());
    };
    // Cancel goes first, as the message has to be there for the second round. Both rounds take the
    // same path up to the last click, so one delete in total means the cancel sent none.
    for (const char* last : {"delete-cancel", "delete-confirm"}) {
        tools->toggle(m.id, message::MenuKind::Actions);
        click(QStringLiteral("menu-delete"));
        ASSERT_EQ(tools->menu(), std::make_pair(m.id, message::MenuKind::ConfirmDelete));
        click(QString::fromLatin1(last));
        EXPECT_EQ(tools->menu(), std::nullopt);
    }
    EXPECT_EQ(deletes, 1);
    // The server's event takes the message out of the window (or marks it deleted).
    ASSERT_TRUE(settle([&] {
        const auto now = entry(m.id);
        return !now || now->message().deleted;
    }));
}

TEST_F(MessageEngineTest, RetryQueuesAFailedSendAgain) {
    // A file the server does not know makes it refuse the message.
    model::FileInfo ghost;
    ghost.id = *ids::FileId::parse("0190a6f2-0000-7000-8000-00000000dead");
    ghost.name = "ghost.txt";
    // The send itself is accepted by the client and enters the window as an entry. The refusal
    // comes back later and turns that entry to Failed.
    client_->send_inner(channel_, "with a ghost", std::nullopt, false, {ghost});
    std::optional<model::Message> failed;
    ASSERT_TRUE(settle([&] {
        // `newest` can't find this message, since it looks at confirmed entries, so the window is
        // searched by delivery state.
        const auto store = client_->store();
        for (const auto& e : store->windows.at(channel_).entries)
            if (e.delivery() == Delivery::Failed) failed = e.message();
        return failed.has_value();
    }));
    // A retry names the message by its client id, and the checks at the end dereference it.
    ASSERT_TRUE(failed->client_msg_id);
    // Without a server the message stays pending once it is queued again.
    stop_server();
    // With the server still there the retried message could be refused again before the check, and
    // the result would depend on timing.
    ASSERT_TRUE(settle([&] { return client_->status() != tamsel_core::client::kConnected; }));
    const auto model = [&] {
        const auto store = client_->store();
        return message::make_model(*store, *failed, Delivery::Failed, true, false);
    }();
    message::Row row(model, message::engine_actions(*client_, channel_));
    message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    tamsel::ui::hit::Registry targets;
    row.targets(QRect(0, 0, 700, row.measure(700, env)), env, targets);
    const auto* retry = targets.find(message::Ids::retry(failed->id));
    ASSERT_NE(retry, nullptr);
    retry->activate();
    // Read at once, without waiting: the retry must put the message back into the queue during the
    // click. It becomes the one entry of the outbox, under its old client id, and not a second
    // copy.
    const auto store = client_->store();
    bool pending = false;
    for (const auto& e : store->windows.at(channel_).entries)
        if (e.message().client_msg_id == failed->client_msg_id)
            pending = e.delivery() == Delivery::Pending;
    EXPECT_TRUE(pending);
    ASSERT_EQ(store->outbox.size(), 1u);
    EXPECT_EQ(store->outbox.front().id, *failed->client_msg_id);
}

TEST_F(MessageEngineTest, RemovingAPreviewAsksTheServerAndLogsItsRefusal) {
    auto m = own("see https://example.test/page");
    // The development server shows no previews and refuses their removal.
    m.previews = {{"https://example.test/page", "Example", "A page", "example.test", {}}};
    // Keeps the last 64 log lines for the check below. It is the variant with a lock, because the
    // client may log from another thread.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    tamsel_core::log::install(tamsel_core::log::Filter{}, sink);
    const auto model = [&] {
        const auto store = client_->store();
        return message::make_model(*store, m, Delivery::Sent, true, false);
    }();
    // The removal button is offered on the viewer's own messages, so the rest of the test needs
    // this to hold.
    ASSERT_TRUE(model.own);
    message::Row row(model, message::engine_actions(*client_, channel_));
    message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    tamsel::ui::hit::Registry targets;
    row.targets(QRect(0, 0, 700, row.measure(700, env)), env, targets);
    const tamsel::ui::hit::Target* remove = nullptr;
    // The target's full id also names the card, so it is found by its prefix. The pointer stays
    // good while `targets` isn't changed.
    for (const auto& t : targets.all())
        if (t.id.startsWith("preview-remove-")) remove = &t;
    ASSERT_NE(remove, nullptr);
    remove->activate();
    const auto logged = [&] {
        for (const auto& line : sink->last_formatted())
            if (line.find("removing the preview failed") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(settle(logged));
    // The log is installed again without the ring buffer, which was there for this test alone.
    tamsel_core::log::install();
}

TEST_F(MessageEngineTest, AReactionFoundInThePickersSearch) {
    const auto m = own("react to this");
    QWidget window;
    window.resize(800, 700);
    auto* host = new QWidget(&window);
    host->setGeometry(window.rect());
    message::ToolbarOwner owner;
    owner.subject = [&](const ids::MessageId& id) -> std::optional<message::Subject> {
        const auto store = client_->store();
        for (const auto& e : store->windows.at(channel_).entries)
            if (e.message().id == id) return message::subject_of(*store, e.message());
        return std::nullopt;
    };
    owner.row_rect = [](const ids::MessageId&) {
        return std::optional<QRect>(QRect(0, 100, 800, 60));
    };
    int closed = 0;
    // Counts how often the picker closes, whether with a choice or without one.
    owner.picker_closed = [&] { ++closed; };
    auto* tools = new message::Tools(host, message::engine_calls(*client_, host), std::move(owner));
    // The toolbar gets a function and not a widget, so it can make a picker when one is opened.
    // The picker reports through `done`: an emoji when one was chosen, nothing when it was
    // dismissed.
    tools->set_picker([](std::function<void(std::optional<std::string>)> done) -> QWidget* {
        return new tamsel::ui::emoji_picker::EmojiPicker(std::move(done));
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    tools->hover(m.id);
    tools->toggle(m.id, message::MenuKind::Reactions);
    ASSERT_NE(tools->popover(), nullptr);
    auto* picker = tools->popover()->findChild<tamsel::ui::emoji_picker::EmojiPicker*>();
    ASSERT_NE(picker, nullptr);
    // The search field has the focus as soon as the picker opens, so typing works without a click
    // first.
    EXPECT_TRUE(picker->search()->hasFocus());
    QTest::keyClicks(picker->search(), "party popper");
    // Return takes the found emoji. The menu closes and the close is counted at once, while the
    // reaction reaches the store later and is waited for.
    QTest::keyClick(picker->search(), Qt::Key_Return);
    EXPECT_EQ(tools->menu(), std::nullopt);
    EXPECT_EQ(closed, 1);
    const auto me = *client_->store()->me_id();
    ASSERT_TRUE(settle([&] {
        const auto now = entry(m.id);
        if (!now) return false;
        for (const auto& r : now->message().reactions)
            if (r.emoji == "\U0001F389" && r.users.size() == 1 && r.users[0] == me) return true;
        return false;
    }));
    // Esc closes the picker as a dismissal: nothing more is added, the focus goes back.
    tools->toggle(m.id, message::MenuKind::Reactions);
    ASSERT_NE(tools->popover(), nullptr);
    // The field is looked up in the new popover, because `picker` belonged to the one that closed
    // before.
    QTest::keyClick(tools->popover()->findChild<QLineEdit*>(), Qt::Key_Escape);
    EXPECT_EQ(tools->menu(), std::nullopt);
    EXPECT_EQ(closed, 2);
}

}  // namespace

}  // namespace message_engine_test

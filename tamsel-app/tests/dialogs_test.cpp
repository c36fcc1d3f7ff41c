// The form dialogs over the real engine and the development server: what each sends, exactly
// once, what it shows when the server refuses or cannot be reached, and the keys and clicks
// that close, tick, confirm and copy.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "tamsel_testing/manual_clock.hpp"
#include "ui/bookmarks/bookmark_editor.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/invite/invite.hpp"
#include "ui/new_channel/new_channel.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/status/status_editor.hpp"

namespace app_testing {
namespace dialogs_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
namespace ov = tamsel::ui::overlay;
namespace s = tamsel::session;
namespace ui = tamsel::ui;
using tamsel_core::client::Client;
using tamsel_core::client::ClientError;

// Types as a person does, so that the dialog hears of each edit.
void type(QLineEdit* input, const QString& text) {
    input->setFocus();
    // With everything selected the first key replaces the old text, so the helper works on a
    // filled input as well as on an empty one.
    input->selectAll();
    // keyClicks with an empty string presses no key at all, so clearing needs a key of its own:
    // Backspace deletes the selection.
    if (text.isEmpty())
        QTest::keyClick(input, Qt::Key_Backspace);
    else
        QTest::keyClicks(input, text);
}

void enter(QLineEdit* input) {
    // The key goes straight to the given input, whichever widget has the focus.
    QTest::keyClick(input, Qt::Key_Return);
}

// Holds the client, the dialog under test and the events that dialog has sent. A test calls
// start() first: until then there is no client for a dialog to work with.
class DialogsTest : public AppTest {
  protected:
    void start(tamsel_devserver::Config config = {}) {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        config.port = 0;
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // Being connected is not enough. The tests look up this user, a channel and a group in the
        // store right after start(), so it waits until the store has them.
        ASSERT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty() && !client_->store()->groups.empty();
        }));
    }
    ~DialogsTest() override {
        // The dialog goes first, while the client it was built on still runs and `events_` can
        // still take what it sends. Left to the members' own order, `events_` would be destroyed
        // before the dialog.
        dialog_.reset();
        // The client is empty when a test ended before start() made one.
        if (client_) client_->shutdown();
    }

    s::Sink<ov::OverlayEvent> sink() {
        // Events are recorded and not acted on. A dialog that asks to close therefore stays alive
        // and can still be looked at until the next show() replaces it.
        return [this](ov::OverlayEvent e) { events_.push_back(std::move(e)); };
    }
    // Counts the Close events of the whole test, not those of the current dialog, so a test with
    // several dialogs expects 1, then 2, then 3.
    int closes() const {
        int n = 0;
        for (const auto& e : events_) n += std::holds_alternative<ov::event::Close>(e) ? 1 : 0;
        return n;
    }
    // Keeps the dialog in `dialog_` and returns it as its own type. The dialog shown before is
    // destroyed here, so references to it must not be used after the next show().
    template <class D>
    D& show(std::unique_ptr<D> dialog) {
        // Taken before the move, which leaves the pointer empty.
        auto& d = *dialog;
        dialog_ = std::move(dialog);
        d.show();
        // Lets the events that showing has queued be handled before the test looks for things to
        // click.
        QCoreApplication::processEvents();
        return d;
    }
    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        // A missing channel marks the test as failed but does not stop it; the caller goes on with
        // a default id.
        ADD_FAILURE() << "no channel " << name;
        return {};
    }
    // Valid only after start(), which waits for this user to be in the store.
    ids::UserId me() { return *client_->store()->me_id(); }

    std::optional<Client> client_;
    std::unique_ptr<QWidget> dialog_;
    std::vector<ov::OverlayEvent> events_;
};

// Bookmarks.

struct BookmarkSent {
    // "add", "update" or "remove", as recording() below writes it.
    std::string op;
    // Empty for an add, where the dialog has no bookmark to name yet.
    std::optional<ids::BookmarkId> id;
    // The link and the title stay empty for a removal.
    std::string url;
    std::string title;
};

// Stands between the dialog and the real calls: notes what was sent, then passes it on. An entry
// appears when the dialog makes the call, before the server answers, so tests can count requests
// at once. The list is held by reference and must outlive the calls.
ui::bookmarks::Calls recording(const Client& client, std::vector<BookmarkSent>& sent) {
    auto real = ui::bookmarks::Calls::of(client);
    ui::bookmarks::Calls c;
    c.add = [&sent, real](ids::ChannelId ch, std::string url, std::string title) {
        // Copied into the list first, because the next line moves the strings away.
        sent.push_back({"add", std::nullopt, url, title});
        return real.add(ch, std::move(url), std::move(title));
    };
    c.update = [&sent, real](ids::ChannelId ch, ids::BookmarkId id, std::string url,
                             std::string title) {
        sent.push_back({"update", id, url, title});
        return real.update(ch, id, std::move(url), std::move(title));
    };
    c.remove = [&sent, real](ids::ChannelId ch, ids::BookmarkId id) {
        sent.push_back({"remove", id, {}, {}});
        return real.remove(ch, id);
    };
    return c;
}

TEST(BookmarkLink, OneWithoutASchemeIsKeptWithHttpsInFront) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://docs.example.com/a", "https://docs.example.com/a"},
        {"  http://x.test  ", "http://x.test"},
        {"HTTPS://X.TEST", "HTTPS://X.TEST"},
        {"mailto:ana@example.com", "mailto:ana@example.com"},
        {"javascript:alert(1)", "javascript:alert(1)"},  // refused by the server, not made a host
        {"docs.example.com", "https://docs.example.com"},
        {"docs.example.com/a?b=1#c", "https://docs.example.com/a?b=1#c"},
        {"example.com:8080", "https://example.com:8080"},
        {"example.com:8080/a", "https://example.com:8080/a"},
        {"localhost:3000?x", "https://localhost:3000?x"},
        {"//cdn.example.com/x", "https://cdn.example.com/x"},
        {"   ", ""},
    };
    for (const auto& [typed, stored] : cases)
        EXPECT_EQ(ui::bookmarks::stored_link(typed), stored) << typed;
}

TEST_F(DialogsTest, BookmarksAreAddedAsTypedEditedAndRemoved) {
    start();
    const auto general = named("general");
    std::vector<BookmarkSent> sent;
    ui::bookmarks::Options options;
    options.calls = recording(*client_, sent);
    // Without a bookmark id the editor adds, so its button reads "Add" and there is nothing to
    // remove.
    auto& add = show(std::make_unique<ui::bookmarks::BookmarkEditor>(
        *client_, general, std::nullopt, s::OverlaySpec::Bookmark{}, sink(), options));
    EXPECT_EQ(add.link_input()->placeholderText(), "https://");
    EXPECT_EQ(add.button("bookmark-save")->label, "Add");
    EXPECT_EQ(add.targets().find("bookmark-remove"), nullptr);

    // Spaces trim to an empty link: the button is off, and Enter must not get round it.
    type(add.link_input(), "   ");
    EXPECT_FALSE(add.button("bookmark-save")->enabled);
    enter(add.link_input());
    EXPECT_TRUE(sent.empty());

    // The link goes as typed, its ends trimmed; the server decides what it takes.
    type(add.link_input(), "  javascript:alert(1)  ");
    enter(add.link_input());
    // Comes while the first request is still out, so the list must stay at one entry.
    enter(add.title_input());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "javascript:alert(1)");
    EXPECT_EQ(sent[0].title, "");
    // The refusal comes back from the server, so it has to be waited for, unlike the entry in
    // `sent`.
    ASSERT_TRUE(settle([&] { return add.error().has_value(); }));
    EXPECT_EQ(*add.error(), "Use a link that starts with http:// or https://.");
    EXPECT_TRUE(add.hint().isEmpty());
    // A link without a scheme is kept with "https://" in front, and the editor says so.
    type(add.link_input(), "  docs.example.test/a?b=1  ");
    // The edit alone takes the refusal away, without a new request.
    EXPECT_FALSE(add.error());
    EXPECT_EQ(add.hint(), QStringLiteral("Saved as https://docs.example.test/a?b=1"));
    ASSERT_TRUE(add.click("bookmark-save"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].url, "https://docs.example.test/a?b=1");
    ASSERT_TRUE(settle([&] { return closes() == 1; }));
    model::Bookmark stored;
    // The close does not prove that the store has the bookmark yet. Each try asks for the store
    // afresh and copies the bookmark out, since it is needed after the lambda ends.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto* state = store->channels.find(general);
        if (!state || state->bookmarks.empty()) return false;
        stored = state->bookmarks.back();
        return true;
    }));
    EXPECT_EQ(stored.url, "https://docs.example.test/a?b=1");

    // With an id the same editor edits. Its inputs are filled from the spec passed in, not from
    // the store: the title "Docs" was not sent to the server before.
    auto& edit = show(std::make_unique<ui::bookmarks::BookmarkEditor>(
        *client_, general, stored.id, s::OverlaySpec::Bookmark{stored.url, "Docs"}, sink(),
        options));
    EXPECT_EQ(edit.link_input()->text(), "https://docs.example.test/a?b=1");
    EXPECT_EQ(edit.title_input()->text(), "Docs");
    EXPECT_EQ(edit.button("bookmark-save")->label, "Save");
    ASSERT_TRUE(edit.click("bookmark-remove"));
    // Both editors share `options` and so the list: two adds came before, the refused one
    // included, which makes the removal the third.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].op, "remove");
    EXPECT_EQ(sent[2].id, stored.id);
    ASSERT_TRUE(settle([&] { return closes() == 2; }));
    // The dialog has asked to close, but the test ends only when the bookmark has left the store
    // too.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto* state = store->channels.find(general);
        return state && state->bookmarks.empty();
    }));
}

// Every dialog: a refusal shows the server's sentence as sent, a text change takes it away,
// and without the server each says which step failed.
TEST_F(DialogsTest, RefusalsShowTheServersWordsAndOtherFailuresTheDialogsOwn) {
    tamsel_devserver::Config config;
    // The key names the request that is to fail; the value is the error's code and its sentence.
    // This sentence has a line break, which has to reach the dialog unchanged.
    config.failures["add_bookmark"] = {"forbidden", "Guests can't add bookmarks.\nAsk an admin."};
    config.failures["set_status"] = {"invalid", "A status is at most 100 characters."};
    config.failures["pause_notifications"] = {"forbidden", "Not you."};
    config.failures["save_group"] = {"invalid", "That handle is taken."};
    config.failures["create_channel"] = {"forbidden", "Only members can create channels."};
    config.failures["create_invite"] = {"invalid", "That isn't an e-mail address."};
    start(config);
    const auto general = named("general");
    // One row for each dialog and request. The steps are functions on a plain QWidget, so one loop
    // can drive dialogs of different types.
    struct Case {
        // Gives a dialog without a parent; the loop below puts it into `dialogs`, which owns it.
        std::function<QWidget*()> make;
        std::function<void(QWidget*)> submit;
        std::function<std::optional<std::string>(QWidget*)> error;
        // The input whose edit must clear the error. In the bookmark, group and channel forms it
        // is the optional one, so typing "x" there leaves the form fit for the second round.
        std::function<QLineEdit*(QWidget*)> input;
        // Expected while the server refuses, and in `offline` the text expected once the server is
        // gone.
        std::string refused;
        std::string offline;
    };
    namespace b = ui::bookmarks;
    namespace st = ui::status;
    namespace g = ui::group_editor;
    namespace nc = ui::new_channel;
    namespace in = ui::invite;
    // A static_cast is not checked at run time, so the casts in a row must name the type that the
    // same row's `make` builds.
    std::vector<Case> cases = {
        {[&] { return new b::BookmarkEditor(*client_, general, std::nullopt, {}, sink()); },
         [](QWidget* w) {
             auto* d = static_cast<b::BookmarkEditor*>(w);
             // The link is set on every submit, so the second round does not depend on what the
             // first one left in the input.
             d->link_input()->setText("https://example.test");
             d->submit();
         },
         [](QWidget* w) { return static_cast<b::BookmarkEditor*>(w)->error(); },
         [](QWidget* w) { return static_cast<b::BookmarkEditor*>(w)->title_input(); },
         "Guests can't add bookmarks.\nAsk an admin.", b::kSaveFailed},
        {[&] { return new st::StatusEditor(*client_, {}, sink()); },
         [](QWidget* w) { static_cast<st::StatusEditor*>(w)->save(); },
         [](QWidget* w) { return static_cast<st::StatusEditor*>(w)->error(); },
         [](QWidget* w) { return static_cast<st::StatusEditor*>(w)->input(); },
         "A status is at most 100 characters.", st::kSaveFailed},
        // The status editor shows only `invalid` in the server's words.
        {[&] { return new st::StatusEditor(*client_, {}, sink()); },
         [](QWidget* w) { static_cast<st::StatusEditor*>(w)->click("pause-0"); },
         [](QWidget* w) { return static_cast<st::StatusEditor*>(w)->error(); },
         [](QWidget* w) { return static_cast<st::StatusEditor*>(w)->input(); }, st::kSaveFailed,
         st::kSaveFailed},
        {[&] {
             // A handle and a name are filled in from the start, so the group can be saved without
             // typing.
             return new g::GroupEditor(*client_, std::nullopt, {"qa", "QA", "", {}}, sink());
         },
         [](QWidget* w) { static_cast<g::GroupEditor*>(w)->save(); },
         [](QWidget* w) { return static_cast<g::GroupEditor*>(w)->error(); },
         [](QWidget* w) { return static_cast<g::GroupEditor*>(w)->about_input(); },
         "That handle is taken.", g::kSaveFailed},
        {[&] { return new nc::NewChannel(*client_, sink()); },
         [](QWidget* w) {
             auto* d = static_cast<nc::NewChannel*>(w);
             // A usable name is needed, or the dialog would answer with its own hint and send
             // nothing for the server to refuse.
             d->name_input()->setText("launch");
             d->submit();
         },
         [](QWidget* w) { return static_cast<nc::NewChannel*>(w)->error(); },
         [](QWidget* w) { return static_cast<nc::NewChannel*>(w)->description_input(); },
         "Only members can create channels.", nc::kCreateFailed},
        {[&] { return new in::InviteDialog(*client_, sink()); },
         [](QWidget* w) { static_cast<in::InviteDialog*>(w)->submit(); },
         [](QWidget* w) { return static_cast<in::InviteDialog*>(w)->error(); },
         [](QWidget* w) { return static_cast<in::InviteDialog*>(w)->email_input(); },
         "That isn't an e-mail address.", in::kFailed},
    };
    // Keeps the dialogs alive for the second round. As a local it is destroyed before the fixture
    // shuts the client down.
    std::vector<std::unique_ptr<QWidget>> dialogs;
    for (auto& c : cases) {
        dialogs.emplace_back(c.make());
        QWidget* w = dialogs.back().get();
        w->show();
        c.submit(w);
        // The answer takes a round trip to the server. Should it not come, the expected sentence
        // tells which row failed.
        ASSERT_TRUE(settle([&] { return c.error(w).has_value(); })) << c.refused;
        EXPECT_EQ(*c.error(w), c.refused);
        type(c.input(w), "x");
        // Checked without waiting: the edit itself clears the error.
        EXPECT_FALSE(c.error(w)) << c.refused;
    }
    stop_server();
    // The second round must not start before the client has noticed the loss, since the dialogs'
    // own words are expected for a request that cannot be delivered.
    ASSERT_TRUE(settle([&] { return client_->status() != tamsel_core::client::kConnected; }));
    // The same dialogs are submitted again as the first round left them, so a refusal must not
    // have locked a form.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QWidget* w = dialogs[i].get();
        cases[i].submit(w);
        ASSERT_TRUE(settle([&] { return cases[i].error(w).has_value(); })) << cases[i].offline;
        EXPECT_EQ(*cases[i].error(w), cases[i].offline);
    }
    // Twelve failed submits, two for each of the six rows, and none may close its dialog.
    EXPECT_EQ(closes(), 0);
}

TEST_F(DialogsTest, EscapeInAnInputClosesEveryDialog) {
    start();
    const auto general = named("general");
    // Each maker gives the new dialog and one of its inputs. The pair's type is spelled out so
    // that the dialog's pointer converts to QWidget*, the same type for all five.
    const std::vector<std::function<std::pair<QWidget*, QLineEdit*>()>> makers = {
        [&] {
            auto* d =
                new ui::bookmarks::BookmarkEditor(*client_, general, std::nullopt, {}, sink());
            return std::pair<QWidget*, QLineEdit*>{d, d->title_input()};
        },
        [&] {
            auto* d = new ui::status::StatusEditor(*client_, {}, sink());
            return std::pair<QWidget*, QLineEdit*>{d, d->input()};
        },
        [&] {
            auto* d = new ui::group_editor::GroupEditor(*client_, std::nullopt, {}, sink());
            return std::pair<QWidget*, QLineEdit*>{d, d->search_input()};
        },
        [&] {
            auto* d = new ui::new_channel::NewChannel(*client_, sink());
            return std::pair<QWidget*, QLineEdit*>{d, d->description_input()};
        },
        [&] {
            auto* d = new ui::invite::InviteDialog(*client_, sink());
            return std::pair<QWidget*, QLineEdit*>{d, d->email_input()};
        },
    };
    for (std::size_t i = 0; i < makers.size(); ++i) {
        auto [widget, input] = makers[i]();
        // Owned at once, so the dialog is destroyed at the end of its turn and the next one starts
        // alone.
        std::unique_ptr<QWidget> owned(widget);
        owned->show();
        type(input, "abc");
        QTest::keyClick(input, Qt::Key_Escape);
        // The count runs on over the dialogs: after the third, at i = 2, it must be 3. An Escape
        // that closed twice would show here as well as one that did nothing.
        EXPECT_EQ(closes(), static_cast<int>(i + 1)) << owned->objectName().toStdString();
        // The input never saw the key: what was typed stays.
        EXPECT_EQ(input->text(), "abc");
    }
}

// Status.

struct StatusSent {
    std::string emoji;
    std::string text;
    // In milliseconds on the scale of the clock's now_ms(); empty means no end.
    std::optional<std::int64_t> until;
    // Tells the two kinds of entry apart. A pause leaves the emoji and the text empty, which a
    // cleared status does too.
    bool pause = false;
};

// Statuses and pauses go into one list in the order they were sent, so the indexes in the test
// below run over both kinds.
ui::status::Calls recording(const Client& client, std::vector<StatusSent>& sent) {
    auto real = ui::status::Calls::of(client);
    ui::status::Calls c;
    c.set_status = [&sent, real](std::string emoji, std::string text,
                                 std::optional<std::int64_t> until) {
        sent.push_back({emoji, text, until, false});
        return real.set_status(std::move(emoji), std::move(text), until);
    };
    c.pause = [&sent, real](std::optional<std::int64_t> until) {
        sent.push_back({{}, {}, until, true});
        return real.pause(until);
    };
    return c;
}

TEST_F(DialogsTest, TheStatusEditorSavesPresetsAndPausesUntilResumed) {
    start();
    // Time stands still on this clock unless a test moves it, so ends can be compared exactly
    // instead of within a margin.
    const tamsel_testing::ManualClock manual;
    // A fixed zone keeps the times shown in the editor the same on every machine.
    const ui::clock::Local local(manual, *ui::clock::Zone::named("UTC"));
    std::vector<StatusSent> sent;
    ui::status::Options options;
    options.calls = recording(*client_, sent);
    options.local = &local;
    const std::int64_t now = manual.now_ms();
    // The editors made here share the options and so the list: entries in `sent` count from the
    // start of the test, not from the start of an editor.
    auto make = [&](s::OverlaySpec::Status start) {
        return std::make_unique<ui::status::StatusEditor>(*client_, start, sink(), options);
    };

    // Empty: Save is off, yet Enter sends the empty status with the chosen end.
    auto& blank = show(make({}));
    EXPECT_TRUE(blank.shows_presets());
    EXPECT_FALSE(blank.button("status-save")->enabled);
    ASSERT_TRUE(blank.click("status-lasts-2"));
    enter(blank.input());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].emoji, "");
    EXPECT_EQ(sent[0].text, "");
    // The choice "status-lasts-2" is one hour: 60 * 60'000 = 3,600,000 ms after the clock's time.
    EXPECT_EQ(sent[0].until, now + 60 * 60'000);
    ASSERT_TRUE(settle([&] { return closes() == 1; }));

    auto& editor = show(make({}));
    // Focused before the preset is clicked, so that the check further down shows the click left
    // the focus where it was.
    editor.input()->setFocus();
    // One click sets text, emoji and duration together. The presets then go, as the form is no
    // longer empty.
    ASSERT_TRUE(editor.click("status-preset-0"));
    EXPECT_EQ(editor.input()->text(), "In a meeting");
    EXPECT_EQ(editor.emoji(), "\U0001F4C5");
    EXPECT_TRUE(editor.input()->hasFocus());
    EXPECT_FALSE(editor.shows_presets());
    EXPECT_EQ(editor.lasts(), ui::clock::Lasts{ui::clock::Lasts::Minutes{60}});
    // There is nothing to clear: this editor was opened without a status, and the preset is not
    // saved yet.
    EXPECT_EQ(editor.targets().find("status-clear"), nullptr);
    // click() tells whether the target took the click, which is how a button that is off shows
    // itself in the next check.
    ASSERT_TRUE(editor.click("status-save"));
    // Busy: neither the button nor Enter sends another.
    EXPECT_FALSE(editor.click("status-save"));
    enter(editor.input());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].emoji, "\U0001F4C5");
    EXPECT_EQ(sent[1].text, "In a meeting");
    EXPECT_EQ(sent[1].until, now + 60 * 60'000);
    ASSERT_TRUE(settle([&] { return closes() == 2; }));
    // Read without waiting: the new status is in the store by the time the editor asks to close.
    EXPECT_EQ(client_->store()->me->status_text, "In a meeting");

    // A text of one's own without an emoji gets the speech balloon; Clear status empties it.
    auto& typed = show(make({"\U0001F4C5", "In a meeting", {}, {}}));
    // This editor was opened with a status, so it offers to clear it.
    ASSERT_NE(typed.targets().find("status-clear"), nullptr);
    typed.input()->setFocus();
    type(typed.input(), "  Lunch  ");
    typed.click("status-lasts-0");
    // The emoji the editor opened with stays until another is picked.
    EXPECT_EQ(typed.emoji(), "\U0001F4C5");
    // Clearing sends an empty status with no end, whatever the form holds: "Lunch" and the
    // duration picked above are both dropped.
    ASSERT_TRUE(typed.click("status-clear"));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].emoji, "");
    EXPECT_EQ(sent[2].text, "");
    EXPECT_EQ(sent[2].until, std::nullopt);
    ASSERT_TRUE(settle([&] { return closes() == 3; }));
    auto& own = show(make({}));
    type(own.input(), "  Lunch  ");
    enter(own.input());
    ASSERT_EQ(sent.size(), 4u);
    // No emoji was set when this editor opened, so the balloon fills the gap. The spaces around
    // "Lunch" are trimmed.
    EXPECT_EQ(sent[3].emoji, "\U0001F4AC");
    EXPECT_EQ(sent[3].text, "Lunch");
    ASSERT_TRUE(settle([&] { return closes() == 4; }));

    // A status with an end of its own keeps it when the person chooses no other, and shows it.
    const std::int64_t monday = now + 3 * 24 * 3600'000;
    // The status brings both a choice, Today, and an end three days ahead. The end has to win, or
    // pressing Enter without a change would cut the status short.
    auto& ending = show(make({"\U0001F3D6", "Away", {ui::clock::Lasts::Today{}}, monday}));
    ASSERT_NE(ending.targets().find("status-lasts-kept"), nullptr);
    EXPECT_EQ(ending.kept_until(), monday);
    enter(ending.input());
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].text, "Away");
    EXPECT_EQ(sent[4].until, monday);
    ASSERT_TRUE(settle([&] { return closes() == 5; }));
    // Choosing another end replaces it.
    auto& chosen = show(make({"\U0001F3D6", "Away", {ui::clock::Lasts::Today{}}, monday}));
    // The kept end is dropped for good here: its entry disappears along with the value, so it
    // cannot be chosen again in this editor.
    ASSERT_TRUE(chosen.click("status-lasts-2"));
    EXPECT_FALSE(chosen.kept_until());
    EXPECT_EQ(chosen.targets().find("status-lasts-kept"), nullptr);
    enter(chosen.input());
    ASSERT_EQ(sent.size(), 6u);
    // The hour counts from the present time, not from the end that was replaced.
    EXPECT_EQ(sent[5].until, now + 60 * 60'000);
    ASSERT_TRUE(settle([&] { return closes() == 6; }));

    // A pause keeps the editor open; its state row follows the profile that comes back.
    auto& pausing = show(make({}));
    EXPECT_EQ(pausing.state_text(), "Notifications are on");
    // Recorded at once as the seventh entry, while the editor's own state changes only with the
    // server's answer.
    ASSERT_TRUE(pausing.click("pause-1"));
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_TRUE(sent[6].pause);
    EXPECT_EQ(sent[6].until, now + 60 * 60'000);
    // "resume" appears when the changed profile arrives, so it is waited for and not expected
    // right after the click.
    ASSERT_TRUE(settle([&] { return pausing.targets().find("resume") != nullptr; }));
    // The clock stands at 10:13 PM in UTC, so a pause of one hour ends at 11:13 PM.
    EXPECT_EQ(pausing.state_text(), "Notifications paused until 11:13 PM");
    ASSERT_TRUE(pausing.click("resume"));
    // Resuming is recorded with an empty end, where a pause for an hour carries a time.
    EXPECT_EQ(sent.back().until, std::nullopt);
    ASSERT_TRUE(settle([&] { return pausing.state_text() == "Notifications are on"; }));
    // Still the six closes from before: neither pausing nor resuming closes the editor.
    EXPECT_EQ(closes(), 6);
}

TEST_F(DialogsTest, TheStatusEditorsPickerHookSetsTheEmojiAndEscapeClosesItFirst) {
    start();
    // Holds the callback the editor hands to its picker, so the test can answer in the picker's
    // place.
    std::function<void(std::optional<std::string>)> answer;
    ui::status::Options options;
    options.open_picker = [&](QWidget* parent, QPoint, auto done) {
        answer = std::move(done);
        return new QWidget(parent);
    };
    auto& editor = show(std::make_unique<ui::status::StatusEditor>(
        *client_, s::OverlaySpec::Status{}, sink(), options));
    ASSERT_TRUE(editor.click("status-emoji"));
    ASSERT_TRUE(editor.picker());
    // With a picker open Escape takes away the picker alone; the count of closes stays at 0.
    QTest::keyClick(editor.input(), Qt::Key_Escape);
    EXPECT_FALSE(editor.picker());
    EXPECT_EQ(closes(), 0);
    // Opened again, which also puts a fresh callback into `answer`; the one from the closed picker
    // is not used.
    ASSERT_TRUE(editor.click("status-emoji"));
    // An answer sets the emoji, closes the picker and brings the focus back to the text. An emoji
    // without a text is enough to turn Save on.
    answer(std::string(":parrot:"));
    EXPECT_EQ(editor.emoji(), ":parrot:");
    EXPECT_FALSE(editor.picker());
    EXPECT_TRUE(editor.input()->hasFocus());
    EXPECT_TRUE(editor.button("status-save")->enabled);
    // The picker is gone, so the same key now closes the editor.
    QTest::keyClick(editor.input(), Qt::Key_Escape);
    EXPECT_EQ(closes(), 1);

    // Without a picker the button opens nothing.
    auto& plain = show(
        std::make_unique<ui::status::StatusEditor>(*client_, s::OverlaySpec::Status{}, sink()));
    plain.click("status-emoji");
    // The editor was made without options, so it has no hook to call; the click must be harmless.
    EXPECT_FALSE(plain.picker());
}

// Groups.

TEST(GroupMembers, FoundByNameOrByHandle) {
    // Filled by hand: listing and matching need only a store, so this test runs without a server
    // or a client.
    tamsel_core::store::Store store;
    // In the order of their names' bytes; the last one starts with the Kelvin sign, which the
    // matcher reads as "k".
    const std::vector<std::pair<std::string, std::string>> people = {{"Ana Alves", "ana"},
                                                                     {"Ben Okafor", "zed"},
                                                                     {"Chlo\u00e9 Martin", "chloe"},
                                                                     {"\u212aira Lee", "kira"}};
    for (std::size_t i = 0; i < people.size(); ++i) {
        model::User u;
        ids::UuidBytes b{};
        // The last byte runs from 1 to 4, which gives distinct ids, none of them all zeros.
        b[15] = static_cast<std::uint8_t>(i + 1);
        u.id = ids::UserId(b);
        u.name = people[i].first;
        u.handle = people[i].second;
        store.users[u.id] = u;
    }
    // The second argument is the group's members; with none, nobody is moved to the front and the
    // order is that of the names alone.
    const auto listed = ui::group_editor::people_of(store, {});
    ASSERT_EQ(listed.size(), people.size());
    // By bytes A, B and C come before E2, the first byte of the Kelvin sign in UTF-8, so Kira is
    // last.
    for (std::size_t i = 0; i < people.size(); ++i) EXPECT_EQ(listed[i].name, people[i].first);
    struct Case {
        const char* query;
        // Positions in `listed`, not ids: {1} is Ben Okafor.
        std::vector<std::uint32_t> shown;
    };
    // "b o" finds Ben Okafor though his name does not contain it as one piece, so the matcher is
    // more than a substring search. A leading "@", outer spaces and case do not count. "Kira L"
    // can match only through the name, as the handle "kira" has no "L"; that proves the Kelvin
    // sign is read as "k".
    const std::vector<Case> cases = {
        {"", {0, 1, 2, 3}}, {"   ", {0, 1, 2, 3}}, {"zed", {1}},  // the handle alone
        {" OKAFOR ", {1}},  {"@zed", {1}},         {"b o", {1}},        {"qqq", {}},
        {"kira", {3}},      {"Kira L", {3}},       {"chlo\u00e9", {2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::group_editor::matching(listed, c.query), c.shown) << c.query;
}

struct GroupSent {
    std::optional<ids::GroupId> id;
    std::string handle, name, description;
    // A set, because the order in which the members are sent does not matter to the tests.
    std::set<ids::UserId> members;
    bool removed = false;
};

// Returns whole options and not just the calls, since the group editor takes them that way.
// Otherwise it works like the recorders above: note first, then pass on.
ui::group_editor::Options recording(const Client& client, std::vector<GroupSent>& sent) {
    auto real = ui::group_editor::Calls::of(client);
    ui::group_editor::Calls c;
    c.save = [&sent, real](std::optional<ids::GroupId> id, std::string handle, std::string name,
                           std::string description, std::vector<ids::UserId> members) {
        // The members are copied into the set before the next statement moves the vector away.
        sent.push_back({id, handle, name, description, {members.begin(), members.end()}, false});
        return real.save(id, std::move(handle), std::move(name), std::move(description),
                         std::move(members));
    };
    c.remove = [&sent, real](ids::GroupId id) {
        sent.push_back({id, {}, {}, {}, {}, true});
        return real.remove(id);
    };
    ui::group_editor::Options o;
    o.calls = c;
    return o;
}

TEST_F(DialogsTest, ANewGroupListsItsPeopleInAFixedOrderAndSavesOnce) {
    start();
    std::vector<GroupSent> sent;
    // A new group that starts with this user as its one member.
    auto& editor = show(std::make_unique<ui::group_editor::GroupEditor>(
        *client_, std::nullopt, s::OverlaySpec::Group{{}, {}, {}, {me()}}, sink(),
        recording(*client_, sent)));
    // A function, so that each use sees the store as it is then and not as it was at the start.
    const auto store = [&] { return client_->store(); };
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto* p : editor.shown()) out.push_back(p->name);
        return out;
    };
    const auto count = store()->users.size();
    ASSERT_EQ(editor.shown().size(), count);
    EXPECT_EQ(editor.shown()[0]->id, me());
    // Members from the start stand ahead of the others, so this user is taken off before the rest
    // is checked for order.
    auto rest = names();
    rest.erase(rest.begin());
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    EXPECT_EQ(editor.footer_state().buttons.back().label, "Create");
    // The handle and the name are still empty; a ticked member alone is not enough to create a
    // group.
    EXPECT_FALSE(editor.button("group-save")->enabled);

    // Ticking changes the count and the boxes, never the order.
    const auto before = names();
    // Row 0 is this user, ticked from the start, so the click unticks it. With rows 2 and 3 ticked
    // afterwards, two remain.
    ASSERT_TRUE(editor.click("group-person-0"));
    EXPECT_TRUE(editor.picked().empty());
    ASSERT_TRUE(editor.click("group-person-2"));
    ASSERT_TRUE(editor.click("group-person-3"));
    EXPECT_EQ(editor.picked().size(), 2u);
    // The ticked people are not moved to the front while the editor is open, so a row stays under
    // the pointer that has just ticked it.
    EXPECT_EQ(names(), before);
    EXPECT_EQ(ui::group_editor::count_label(0), "0 people");
    EXPECT_EQ(ui::group_editor::count_label(1), "1 person");

    // Spaces find everyone, a query nobody matches no one.
    editor.set_query("   ");
    EXPECT_EQ(editor.shown().size(), count);
    editor.set_query("zzzzqqq");
    EXPECT_TRUE(editor.shown().empty());
    // Cleared again, so the filter plays no part in what is saved below.
    editor.set_query("");

    type(editor.handle_input(), "  @qa-team ");
    enter(editor.handle_input());
    type(editor.name_input(), " Quality ");
    type(editor.about_input(), "   ");
    // Handle and name are both filled by now, and still Enter sends nothing: in this dialog only
    // the button saves. The Enter in the handle came before there was a name.
    enter(editor.name_input());
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(editor.button("group-save")->enabled);
    ASSERT_TRUE(editor.click("group-save"));
    // The first click's request is still out, so the button takes no second one.
    EXPECT_FALSE(editor.click("group-save"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, std::nullopt);
    // The spaces are trimmed but the "@" goes to the server as typed. The description, spaces
    // alone, arrives empty.
    EXPECT_EQ(sent[0].handle, "@qa-team");
    EXPECT_EQ(sent[0].name, "Quality");
    EXPECT_EQ(sent[0].description, "");
    EXPECT_EQ(sent[0].members,
              std::set<ids::UserId>(editor.picked().begin(), editor.picked().end()));
    ASSERT_TRUE(settle([&] { return closes() == 1; }));
    const auto s = store();
    EXPECT_TRUE(std::any_of(s->groups.begin(), s->groups.end(),
                            [](const auto& g) { return g.second.name == "Quality"; }));
}

TEST_F(DialogsTest, TheGroupEditorKeepsItsPlaceWhenThePeopleChange) {
    start();
    auto& editor = show(std::make_unique<ui::group_editor::GroupEditor>(
        *client_, std::nullopt, s::OverlaySpec::Group{{}, {}, {}, {me()}}, sink()));
    auto* list = editor.list();
    list->scroll_to(ui::rows::ToRow{2, 6});
    const auto top = list->scroll_top();
    // At the top a lost position would look the same as a kept one, so the list must really have
    // scrolled.
    ASSERT_GT(top, 0) << "the list shows everyone at once";
    // The person's id and not the row, so that a change of order under the same scroll position
    // would be noticed.
    const auto first = editor.shown()[static_cast<std::size_t>(list->visible().first)]->id;
    ASSERT_TRUE(editor.click("group-person-3"));
    const auto picked = editor.picked();
    // Called directly, in place of news from the server. The rebuilt list must keep its scroll
    // position, the person at its top and the ticks.
    editor.people_changed();
    EXPECT_EQ(list->scroll_top(), top);
    EXPECT_EQ(editor.shown()[static_cast<std::size_t>(list->visible().first)]->id, first);
    EXPECT_EQ(editor.picked(), picked);
    // Filtering keeps the dialog's height: its buttons stay under the pointer.
    const QRectF save = editor.targets().find("group-save")->rect;
    // A query that finds someone, one that finds nobody, and none: a full list and an empty one
    // have to leave the button in the same place.
    for (const char* query : {"Ben", "zzzzqqq", ""}) {
        editor.set_query(QString::fromUtf8(query));
        // Lets the new layout take effect before the button's place is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(editor.targets().find("group-save")->rect, save) << query;
    }
}

// The member list tells the accessibility layer of each row it shows: the person's name and
// whether they are in the group, ticked or not, and which row the keyboard is on.
TEST_F(DialogsTest, EachMemberRowHasANameOfItsOwn) {
    start();
    auto& editor = show(std::make_unique<ui::group_editor::GroupEditor>(
        *client_, std::nullopt, s::OverlaySpec::Group{{}, {}, {}, {me()}}, sink()));
    // The interface that a screen reader would be given for this list; the checks below go through
    // it and not through the editor's own methods.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(editor.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Members");
    // The rows point into the editor's people, which the server's news may replace: each use
    // asks for them again.
    const std::size_t count = editor.shown().size();
    ASSERT_GE(count, 3u);
    ASSERT_EQ(list->childCount(), static_cast<int>(count));
    // Fetched anew at each use for the same reason.
    const auto row = [&](int i) { return list->child(i); };
    // The expected name: the person's name, then the words for being in the group or not.
    const auto name = [&](std::size_t i, const char* in) {
        return QString::fromStdString(editor.shown()[i]->name) + QString::fromUtf8(in);
    };
    struct Expected {
        int row;
        const char* in;
        bool checked;
    };
    // Row 0 is this user, the one member the group starts with; the rows after it are not ticked.
    for (const auto& [i, in, checked] :
         {Expected{0, ", in the group", true}, Expected{1, ", not in the group", false},
          Expected{2, ", not in the group", false}}) {
        QAccessibleInterface* r = row(i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->text(QAccessible::Name), name(static_cast<std::size_t>(i), in)) << i;
        EXPECT_EQ(r->role(), QAccessible::ListItem);
        EXPECT_TRUE(r->state().checkable);
        EXPECT_EQ(r->state().checked, checked) << i;
        EXPECT_EQ(r->parent(), list);
        // child() and indexOfChild() must be each other's inverse, or a reader would lose its
        // place in the list.
        EXPECT_EQ(list->indexOfChild(r), i);
    }
    // Rows run from 0 to count - 1; one past the end gives null.
    EXPECT_EQ(row(static_cast<int>(count)), nullptr);
    const QRect first = row(0)->rect();
    EXPECT_EQ(first.height(), ui::group_editor::kRowHeight);
    // Both rect() and childAt() use screen coordinates, so the middle of row 0 has to lead back to
    // row 0.
    EXPECT_EQ(list->childAt(first.center().x(), first.center().y()), row(0));

    // The keyboard's row is the list's focus; ticking it renames it.
    QApplication::setActiveWindow(&editor);
    // A widget gets the focus only in the active window, so the window was activated first; the
    // change may take a moment, hence the wait.
    editor.list()->setFocus();
    ASSERT_TRUE(settle([&] { return editor.list()->hasFocus(); }));
    // One press puts the keyboard on row 1, which is not ticked yet, so Space below has something
    // to change.
    QTest::keyClick(editor.list(), Qt::Key_Down);
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_EQ(list->focusChild(), row(1));
    EXPECT_TRUE(row(1)->state().focused);
    EXPECT_FALSE(row(0)->state().focused);
    QTest::keyClick(editor.list(), Qt::Key_Space);
    // The words in the name and the checked state have to change together, as a reader may
    // announce either.
    EXPECT_EQ(row(1)->text(QAccessible::Name), name(1, ", in the group"));
    EXPECT_TRUE(row(1)->state().checked);

    // A filter: the rows are those it shows, named by what each shows now.
    const std::string third = editor.shown()[2]->name;
    editor.set_query(QString::fromStdString(third));
    ASSERT_FALSE(editor.shown().empty());
    // Compared with shown() and not with 1: the full name of one person may match others too.
    EXPECT_EQ(list->childCount(), static_cast<int>(editor.shown().size()));
    // Asked of the editor, because the filter decides who is in row 0 now and that person may be
    // ticked or not.
    const bool in = editor.picked().contains(editor.shown()[0]->id);
    EXPECT_EQ(row(0)->text(QAccessible::Name),
              name(0, in ? ", in the group" : ", not in the group"));
    editor.set_query("zzzzqqq");
    // With no match the list is empty to the accessibility layer as well, with no stale rows left
    // behind.
    EXPECT_EQ(list->childCount(), 0);
}

TEST_F(DialogsTest, DeletingAGroupAsksFirstAndSendsOneRequest) {
    start();
    model::UserGroup leads;
    for (const auto& [id, g] : client_->store()->groups)
        if (g.handle == "leads") leads = g;
    // Had the loop found no such group, `leads` would still be a default one; the test stops here
    // and does not edit that.
    ASSERT_EQ(leads.handle, "leads");
    std::vector<GroupSent> sent;
    // Opened with the group's id and its present values, as for an edit, so the inputs are filled
    // and the button reads "Save".
    auto& editor = show(std::make_unique<ui::group_editor::GroupEditor>(
        *client_, leads.id,
        s::OverlaySpec::Group{leads.handle, leads.name, leads.description, leads.members}, sink(),
        recording(*client_, sent)));
    EXPECT_EQ(editor.handle_input()->text(), "leads");
    EXPECT_EQ(editor.button("group-save")->label, "Save");
    // The group's members come first and are ticked.
    for (std::size_t i = 0; i < leads.members.size(); ++i) {
        EXPECT_FALSE(editor.shown()[i]->added);
        EXPECT_TRUE(editor.picked().contains(editor.shown()[i]->id));
    }
    // The first click only turns the button's label into a question; the request waits for a
    // second click.
    ASSERT_TRUE(editor.click("group-delete"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(editor.footer_state().left->label, "Delete for everyone?");
    ASSERT_TRUE(editor.click("group-delete"));
    // The third click is taken but adds no request, since the deletion is already under way.
    ASSERT_TRUE(editor.click("group-delete"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].removed);
    EXPECT_EQ(sent[0].id, leads.id);
    ASSERT_TRUE(settle([&] { return closes() == 1; }));
    // The close and the group's leaving the store are waited for one by one, so their order does
    // not matter.
    ASSERT_TRUE(settle([&] { return !client_->store()->groups.contains(leads.id); }));
}

// New channels.

TEST_F(DialogsTest, ANewChannelIsMadeFromItsNormalisedNameAndOpened) {
    start();
    struct Sent {
        std::string name, topic;
        bool is_private;
        // How many people were named, which is all the test needs of them.
        std::size_t members;
    };
    std::vector<Sent> sent;
    auto real = ui::new_channel::Calls::of(*client_);
    ui::new_channel::Calls calls;
    calls.create = [&sent, real](std::string name, std::string topic, bool is_private,
                                 std::vector<ids::UserId> members) {
        // The size is read before the vector is moved into the real call.
        sent.push_back({name, topic, is_private, members.size()});
        return real.create(std::move(name), std::move(topic), is_private, std::move(members));
    };
    auto& dialog = show(std::make_unique<ui::new_channel::NewChannel>(*client_, sink(), calls));
    struct Case {
        QString typed;
        QString hint;
        bool ready;
    };
    // "  #Design Crit!!  " loses its spaces, "#" and "!!", goes to lower case and gets a hyphen
    // for the inner space. "###" leaves nothing. 80 letters are the most a name may have: 81 fall
    // back to the default hint with the button off.
    const std::vector<Case> cases = {
        {"  #Design Crit!!  ", "Will be created as #design-crit", true},
        {"###", ui::new_channel::kDefaultHint, false},
        {QString(81, QLatin1Char('a')), ui::new_channel::kDefaultHint, false},
        {QString(80, QLatin1Char('a')), "Will be created as #" + QString(80, QLatin1Char('a')),
         true},
    };
    for (const auto& c : cases) {
        type(dialog.name_input(), c.typed);
        EXPECT_EQ(dialog.hint().first, c.hint) << c.typed.toStdString();
        EXPECT_EQ(dialog.button("new-channel-create")->enabled, c.ready) << c.typed.toStdString();
    }
    // "!!" normalises to nothing. The button is off, but Enter gets an answer: the hint changes
    // from the default to the one for a missing name, and nothing is sent.
    type(dialog.name_input(), "!!");
    enter(dialog.description_input());
    EXPECT_EQ(dialog.hint(), std::make_pair(QString(ui::new_channel::kNameMissing), true));
    EXPECT_TRUE(sent.empty());

    type(dialog.name_input(), "  Launch Plan ");
    type(dialog.description_input(), "   ");
    ASSERT_TRUE(dialog.click("new-channel-private"));
    EXPECT_TRUE(dialog.is_private());
    enter(dialog.name_input());
    // Pressed while the first request is out, so it must not make a second channel.
    enter(dialog.name_input());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "launch-plan");
    // A description of spaces alone is sent as an empty topic.
    EXPECT_EQ(sent[0].topic, "");
    EXPECT_TRUE(sent[0].is_private);
    EXPECT_EQ(sent[0].members, 0u);
    ASSERT_TRUE(settle([&] { return !events_.empty(); }));
    // The first event is the new channel's selection and not a plain Close, so the window goes to
    // the channel just made.
    const auto* select = std::get_if<ov::event::Select>(&events_[0]);
    ASSERT_NE(select, nullptr);
    const auto store = client_->store();
    const auto* state = store->channels.find(select->channel);
    // The channel must be in the store by the time it is selected, or there would be nothing to
    // show.
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->channel.name, "launch-plan");
    EXPECT_EQ(state->channel.kind, model::ChannelKind::Private);
}

// Invitations.

boost::asio::awaitable<ui::invite::Outcome<rpc::Invite>> invite_answer(
    bool fail, ui::invite::Calls real, std::optional<std::string> email, model::Role role,
    std::uint16_t days, std::uint16_t uses) {
    // Fails without reaching the real call, so this attempt makes no invitation. Everything is
    // taken by value: a coroutine keeps its parameters in its own frame, so they last across the
    // wait, when the caller's locals are gone.
    if (fail) co_return tamsel_proto::Err<ClientError>{ClientError::not_connected()};
    co_return co_await real.create(std::move(email), role, days, uses);
}

TEST_F(DialogsTest, InvitationsGoToTheClipboardWithTheirSentence) {
    start();
    struct Sent {
        std::optional<std::string> email;
        model::Role role;
        std::uint16_t days, uses;
    };
    std::vector<Sent> sent;
    // True for the first attempt only; the exchange further down reads it and sets it to false in
    // one step.
    bool fail_next = true;
    auto real = ui::invite::Calls::of(*client_);
    ui::invite::Options options;
    // The options hold their calls as an optional, so it needs a value before `create` can be set.
    options.calls = ui::invite::Calls{};
    options.calls->create = [&sent, &fail_next, real](std::optional<std::string> email,
                                                      model::Role role, std::uint16_t days,
                                                      std::uint16_t uses) {
        // Noted before the outcome is known, so the failed attempt counts as the first entry.
        sent.push_back({email, role, days, uses});
        // The first attempt finds no connection.
        return invite_answer(std::exchange(fail_next, false), real, std::move(email), role, days,
                             uses);
    };
    auto& dialog = show(std::make_unique<ui::invite::InviteDialog>(*client_, sink(), options));
    // An address of spaces counts as none, which makes a link for anyone; the request then carries
    // no e-mail at all rather than an empty one.
    type(dialog.email_input(), "    ");
    EXPECT_EQ(ui::invite::address_hint(dialog.email_input()->text()),
              "Leave it empty for a link anyone can use: up to 50 people, for 14 days.");
    enter(dialog.email_input());
    // The first attempt is still out, so the second Enter is ignored.
    enter(dialog.email_input());
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(settle([&] { return dialog.error().has_value(); }));
    EXPECT_EQ(*dialog.error(), ui::invite::kFailed);
    // Tried again as it stands: the failure goes with the success.
    ASSERT_TRUE(dialog.click("invite-create"));
    ASSERT_TRUE(settle([&] { return dialog.made().has_value(); }));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].email, std::nullopt);
    EXPECT_EQ(sent[1].role, model::Role::Member);
    // The 14 days here and the 50 uses below are the numbers that the hint above promises to the
    // person.
    EXPECT_EQ(sent[1].days, 14);
    EXPECT_EQ(sent[1].uses, 50);
    const QString url = QString::fromStdString(dialog.made()->invite.url);
    EXPECT_TRUE(url.startsWith(QString::fromStdString(client_->server())));
    // Creating the link already copies it, without a click on the copy button.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    EXPECT_EQ(ui::invite::made_sentence(dialog.made()->address, dialog.made()->invite.emailed),
              "Copied. Anyone with it can join, up to 50 people, for 14 days.");
    // Overwritten first; otherwise the old content would let the next check pass even if the
    // button did nothing.
    QGuiApplication::clipboard()->setText("something else");
    ASSERT_TRUE(dialog.click("invite-copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);

    // Starts a new invitation: the result, the error and the address go, while the role stays, as
    // the end of this test shows.
    ASSERT_TRUE(dialog.click("invite-more"));
    EXPECT_FALSE(dialog.made());
    EXPECT_FALSE(dialog.error());
    EXPECT_TRUE(dialog.email_input()->text().isEmpty());
    ASSERT_TRUE(dialog.click("invite-role-1"));
    EXPECT_EQ(ui::invite::role_hint(dialog.role()), "Manages people, invites and every channel.");
    type(dialog.email_input(), "  ben@example.test ");
    ASSERT_TRUE(dialog.click("invite-create"));
    ASSERT_TRUE(settle([&] { return dialog.made().has_value(); }));
    // Third in the list, after the failed attempt and the open link. The spaces around the address
    // are trimmed.
    EXPECT_EQ(sent[2].email, "ben@example.test");
    EXPECT_EQ(sent[2].role, model::Role::Admin);
    // The server's reply without `emailed` counts as not e-mailed.
    EXPECT_EQ(ui::invite::made_sentence(dialog.made()->address, dialog.made()->invite.emailed),
              "Copied. Send it to ben@example.test; only they can use it, once, within 14 days.");
    // The sentence for an invitation that was e-mailed is asked for directly, since the answers in
    // this test do not report one.
    EXPECT_EQ(ui::invite::made_sentence(std::string("ben@example.test"), true),
              "Emailed to ben@example.test, and copied. It works once, within 14 days.");
    ASSERT_TRUE(dialog.click("invite-more"));
    EXPECT_EQ(dialog.role(), model::Role::Admin);
    // The dialog stays open after each success, as the link has to remain there to be copied.
    EXPECT_EQ(closes(), 0);
}

TEST_F(DialogsTest, TheSessionOpensEachDialogForItsRequest) {
    start();
    // A session with the app's own view factory, so the dialogs are made as in the app and not by
    // the test. Being a local, it is destroyed before the fixture shuts the client down.
    s::Session session(*client_, tamsel::app::view_factory());
    struct Case {
        ov::OverlayKind kind;
        QString id;
        QString close;
    };
    // What is asked for, the object name of the dialog that must open, and the target that closes
    // it. Bookmark and group come without an id, so both open for a new one.
    const std::vector<Case> cases = {
        {ov::kind::Bookmark{named("general"), std::nullopt}, "bookmark-editor", "bookmark-close"},
        {ov::kind::SetStatus{}, "status-editor", "status-close"},
        {ov::kind::Group{std::nullopt}, "group-editor", "group-close"},
        {ov::kind::NewChannel{}, "new-channel", "new-channel-close"},
        {ov::kind::Invite{}, "invite-dialog", "invite-close"},
    };
    for (const auto& [kind, id, close] : cases) {
        session.show_overlay(kind);
        // The view is used on the next lines, so a kind for which none was made has to stop the
        // test here.
        ASSERT_TRUE(session.overlay && session.overlay->view);
        EXPECT_EQ(session.overlay->view->widget()->objectName(), id);
        // Its close reaches the session.
        auto* dialog = qobject_cast<ui::form::Dialog*>(session.overlay->view->widget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->click(close));
        // Waited for, so the session may drop the overlay after the click has returned. It must be
        // gone before the next turn opens another.
        EXPECT_TRUE(settle([&] { return !session.overlay; })) << id.toStdString();
    }
}

TEST_F(DialogsTest, TheAppsStatusEditorOpensAndClosesTheWindowsEmojiPicker) {
    start();
    s::Session session(*client_, tamsel::app::view_factory());
    session.show_overlay(ov::kind::SetStatus{});
    ASSERT_TRUE(session.overlay && session.overlay->view);
    auto* editor = qobject_cast<ui::status::StatusEditor*>(session.overlay->view->widget());
    ASSERT_NE(editor, nullptr);
    // The popover belongs to the window and not to the editor, so it is looked up by window.
    QWidget* window = editor->window();
    ASSERT_TRUE(editor->click("status-emoji"));
    QWidget* popover = ui::overlay::open_popover(window);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->objectName(), "emoji-picker-popover");
    // The editor has to know of the picker too, or the next click would open another instead of
    // closing this one.
    EXPECT_TRUE(editor->picker());
    // The button again closes the window's popover, not just the editor's handle on it.
    ASSERT_TRUE(editor->click("status-emoji"));
    EXPECT_EQ(ui::overlay::open_popover(window), nullptr);
    EXPECT_FALSE(editor->picker());
    // Open again, then the dialog goes while the picker shows.
    ASSERT_TRUE(editor->click("status-emoji"));
    ASSERT_NE(ui::overlay::open_popover(window), nullptr);
    // The overlay has to go even though a picker opened from it is still showing.
    ASSERT_TRUE(editor->click("status-close"));
    EXPECT_TRUE(settle([&] { return !session.overlay; }));
}

}  // namespace dialogs_test
}  // namespace app_testing

// The home list over the real engine and the development server: rows, selection, the
// actions and their undo, the reminder menu and the server loads; and the row building over
// a Store filled by hand.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QWidget>

#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/manual_clock.hpp"
#include "ui/home/home_list.hpp"
#include "ui/home/menu.hpp"
#include "ui/home/widget.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/shell/main_window.hpp"

namespace app_testing {
namespace home_test {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace home = tamsel::ui::home;
namespace s = tamsel::session;
using tamsel_core::client::Client;

// The first byte sets the kind of id apart and the last carries the number, so equal numbers give
// equal ids and user 1 never equals channel 1 byte for byte.
ids::UserId user_id(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 0x10;
    b[15] = n;
    return ids::UserId(b);
}
ids::ChannelId channel_id(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 0x20;
    b[15] = n;
    return ids::ChannelId(b);
}
// The number is spread over two bytes, high byte first, so that it can pass 255: 500 becomes 0x01
// and 0xF4. The full inbox test needs this many distinct messages.
ids::MessageId message_id(std::uint16_t n) {
    ids::UuidBytes b{};
    b[0] = 0x30;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return ids::MessageId(b);
}

// The number also serves as sequence and as offset of the creation time, so a message with a
// higher number is later: message 3 is created at 1000003.
model::Message message(std::uint16_t n, const ids::ChannelId& channel, const ids::UserId& author,
                       std::string text) {
    model::Message m;
    m.id = message_id(n);
    m.channel = channel;
    m.seq = n;
    m.author = author;
    m.text = std::move(text);
    m.created_at = 1'000'000 + n;
    return m;
}

// Builds an open inbox item around one message. The time of the item is given separately from the
// creation time of the message, so a test can order rows independently of the messages in them.
model::InboxItem item(std::string key, model::InboxKind kind, model::Message m,
                      std::int64_t updated_at) {
    model::InboxItem i;
    i.key = std::move(key);
    i.kind = kind;
    // Channel and thread root are copied out before the message is moved into the item below; the
    // other way round they would be read from a moved-from object.
    i.channel = m.channel;
    i.thread_root = m.thread_root;
    i.message = std::move(m);
    i.count = 1;
    i.updated_at = updated_at;
    return i;
}

// Keeps the order of the rows, so comparing the result with a list of keys checks the sorting as
// well as the contents.
std::vector<std::string> keys_of(const std::vector<home::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.key);
    return out;
}

// A Store filled by hand: two people, a channel, a direct conversation and a group.
struct Hand {
    tamsel_core::store::Store store;
    Hand() {
        for (auto [n, name] : {std::pair{1, "Ana Alves"}, {2, "Ben Okafor"}, {3, "Chloé Martin"}}) {
            model::User u;
            u.id = user_id(static_cast<std::uint8_t>(n));
            u.name = name;
            store.users[u.id] = u;
        }
        // Has to follow the loop: operator[] on an id that is not there yet would insert an empty
        // user and make that the signed-in person.
        store.me = store.users[user_id(1)];
        add(1, model::ChannelKind::Public, "general", {user_id(1), user_id(2)});
        add(2, model::ChannelKind::Dm, "", {user_id(1), user_id(2)});
        add(3, model::ChannelKind::Group, "", {user_id(1), user_id(2), user_id(3)});
    }
    // The direct conversation and the group are added with an empty name, so a row about them has
    // to take its title from the people involved.
    void add(std::uint8_t n, model::ChannelKind kind, std::string name,
             std::vector<ids::UserId> members) {
        model::ChannelState state;
        state.channel.id = channel_id(n);
        state.channel.kind = kind;
        state.channel.name = std::move(name);
        state.channel.members = std::move(members);
        store.channels.upsert(state);
    }
};

// A preview joins the lines of a message into one: runs of blanks shrink to one space, markup
// goes, bullets become "•" and numbers of ordered lists stay. Text with nothing but blanks counts
// as a message that carries a file.
TEST(HomePlain, PreviewsOnOneLine) {
    Hand h;
    const std::string ben = "<@" + user_id(2).to_string() + ">";
    // User 9 is not in the store, so the mention cannot be resolved and reads "@someone" instead
    // of showing the raw id.
    const std::string nobody = "<@" + user_id(9).to_string() + ">";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plan\n- one\n- two", "Plan • one • two"},
        {"Steps\n1. first\n2. second", "Steps 1. first 2. second"},
        {"", "Shared a file"},
        {"   \n\t ", "Shared a file"},
        {"hi " + ben + "!", "hi @Ben Okafor!"},
        {"ask " + nobody, "ask @someone"},
        {"**bold**   and\n\n_slanted_", "bold and slanted"},
        {"> quoted\n> twice", "quoted twice"},
        {"```\nint  x;\n```", "int x;"},
    };
    for (const auto& [text, preview] : cases)
        EXPECT_EQ(home::plain(h.store, text), preview) << text;
}

// One item for each way a row gets its texts. The update times fall from 40 to 4, so the rows come
// back in the order of this list and can be checked by index.
TEST(HomeRows, InboxTitlesContextsAndPreviews) {
    Hand h;
    // A direct conversation with a person whose name holds " and ".
    h.store.users[user_id(2)].name = "Ben and Jerry";
    const auto dm = message(1, channel_id(2), user_id(2), "hello");
    const auto group = message(2, channel_id(3), user_id(3), "hi all");
    // Channel 9 was never added, which leads to the neutral context "a conversation" in row 2.
    const auto unknown = message(3, channel_id(9), user_id(2), "ping");
    // The item takes over the thread root set here, and that makes the row open the thread instead
    // of the channel. The root message itself is not in the store and is not needed for it.
    auto in_thread = message(4, channel_id(1), user_id(2), "see this");
    in_thread.thread_root = message_id(40);
    h.store.inbox = {item("a", model::InboxKind::Direct, dm, 40),
                     item("b", model::InboxKind::Direct, group, 30),
                     item("c", model::InboxKind::Mention, unknown, 20),
                     item("d", model::InboxKind::Thread, in_thread, 10),
                     item("e", model::InboxKind::Reminder, dm, 5),
                     item("f", model::InboxKind::Mention, dm, 4)};
    const auto rows = home::rows(h.store, {}, home::kInbox, home::kAll);
    // Stops the test here if the count is off, since the checks below index up to row 5.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].title, "Ben and Jerry");
    EXPECT_EQ(rows[0].context, "Direct message");
    // The preview names the author by the first word of the name, while the title of the same row
    // shows the name in full.
    EXPECT_EQ(rows[0].preview, "Ben: hello");
    // A group without a name is titled with the first names of its members, leaving out the
    // signed-in person.
    EXPECT_EQ(rows[1].title, "Ben, Chloé");
    EXPECT_EQ(rows[1].context, "Group message");
    EXPECT_EQ(rows[1].preview, "Chloé: hi all");
    EXPECT_EQ(rows[2].context, "a conversation");
    EXPECT_EQ(rows[2].icon, "icons/at-sign.svg");
    EXPECT_EQ(rows[3].context, "Thread in #general");
    EXPECT_EQ(rows[3].target,
              (s::HomeTarget{s::HomeTarget::Thread{channel_id(1), message_id(40)}}));
    EXPECT_EQ(rows[4].title, "Reminder");
    EXPECT_EQ(rows[4].context, "From Ben and Jerry");
    // A mention in a direct conversation names its author once.
    EXPECT_EQ(rows[5].title, "Ben and Jerry");
    EXPECT_EQ(rows[5].context, "Direct message");
    // The mentions filter goes by the kind of the item, so "f" passes although its message lies in
    // a direct conversation.
    const auto mentions = home::rows(h.store, {}, home::kInbox, home::kMentions);
    EXPECT_EQ(keys_of(mentions), (std::vector<std::string>{"c", "f"}));
}

TEST(HomeRows, OrdersOfSavedItemsAndDraftsAndAFullInbox) {
    Hand h;
    // Writes straight into the store. The reminder is optional, because saved items with and
    // without one are sorted by different times.
    const auto saved = [&](std::uint16_t n, std::optional<std::int64_t> at, std::int64_t saved_at) {
        model::SavedItem s;
        s.message = message(n, channel_id(1), user_id(2), "x");
        s.remind_at = at;
        s.saved_at = saved_at;
        h.store.saved[s.message.id] = s;
    };
    saved(1, std::nullopt, 100);
    saved(2, 10'000, 50);
    saved(3, std::nullopt, 300);
    saved(4, 9'000, 10);
    // Items with a reminder come first, the earliest due on top: 4 at 9000, then 2 at 10000. The
    // others follow, the latest saved on top: 3 at 300, then 1 at 100.
    const auto later = home::rows(h.store, {}, home::kLater, home::kInProgress);
    EXPECT_EQ(keys_of(later),
              (std::vector<std::string>{
                  "saved:" + message_id(4).to_string(), "saved:" + message_id(2).to_string(),
                  "saved:" + message_id(3).to_string(), "saved:" + message_id(1).to_string()}));
    // The reminders lie in the past of the system clock.
    EXPECT_TRUE(later[0].overdue);
    // rfind with position 0 tests for a prefix. The rest of the badge depends on the current time,
    // so it is not compared.
    EXPECT_EQ(later[0].badge.value_or("").rfind("Overdue · ", 0), 0u);
    EXPECT_FALSE(later[2].badge);

    for (auto [key, at] : {std::pair{"x", 5}, {"y", 9}, {"z", 7}}) {
        model::Draft d;
        d.key = key;
        d.channel = channel_id(1);
        d.text = "draft";
        d.updated_at = at;
        h.store.drafts[key] = d;
    }
    // Drafts go by their last change, newest first: y at 9, z at 7, x at 5, whatever the order of
    // their keys.
    EXPECT_EQ(keys_of(home::rows(h.store, {}, home::kDraftsAndSent, home::kDrafts)),
              (std::vector<std::string>{"draft:y", "draft:z", "draft:x"}));

    // The times fall from 1000 to 501, so "k0" is the newest and "k499" the oldest. All 500 must
    // come back, which a cap on the length of the list would break.
    for (int i = 0; i < 500; ++i)
        h.store.inbox.push_back(
            item(std::string("k").append(std::to_string(i)), model::InboxKind::Mention,
                 message(static_cast<std::uint16_t>(i), channel_id(1), user_id(2), "m"), 1000 - i));
    const auto inbox = home::rows(h.store, {}, home::kInbox, home::kAll);
    ASSERT_EQ(inbox.size(), 500u);
    EXPECT_EQ(inbox.front().key, "k0");
    EXPECT_EQ(inbox.back().key, "k499");
}

// A key yields a message id when it has the prefix "saved:", colon included, and a readable id
// after it. A bare prefix, junk, another prefix or a missing colon each give no value.
TEST(HomeRows, SavedKeysNeedAMessageId) {
    const auto id = message_id(7);
    EXPECT_EQ(home::saved_message("saved:" + id.to_string()), id);
    for (const char* key : {"saved:", "saved:junk", "sent:0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b",
                            "saved0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b"})
        EXPECT_FALSE(home::saved_message(key)) << key;
}

TEST(HomeMenu, TitlesAndHintsOfTheChoices) {
    EXPECT_EQ(home::menu_title(home::kLater), "Remind me");
    EXPECT_EQ(home::menu_title(home::kInbox), "Save for later and remind me");
    // 22:00 in Berlin: "In 3 hours" falls on the next day.
    tamsel_testing::ManualClock clock(1'772'658'000'000);  // 2026-03-04 21:00 UTC
    // The clock is fixed and the zone is named, so the hints do not depend on the machine. Berlin
    // is one hour ahead of UTC on this date, which turns 21:00 into 22:00.
    tamsel::ui::clock::Local local(clock, *tamsel::ui::clock::Zone::named("Europe/Berlin"));
    const auto choices = tamsel::ui::remind::presets(local);
    // One entry for each preset in order, since the loop below indexes this list by preset. From
    // 22:00, 20 minutes give 10:20 PM, one hour 11:00 PM and three hours 1:00 AM of the next day.
    // The last three presets have no hint.
    const std::vector<QString> hints = {"10:20 PM", "11:00 PM", "tomorrow 1:00 AM", "", "", ""};
    for (std::size_t i = 0; i < choices.size(); ++i)
        EXPECT_EQ(home::choice_hint(choices[i], local), hints[i]) << choices[i].label;
}

// The list over the engine, signed in at the development server as its first person.
class HomeTest : public AppTest {
  protected:
    // `failures`: operations the server refuses.
    explicit HomeTest(std::uint32_t messages = 300,
                      std::map<std::string, tamsel_devserver::Failure, std::less<>> failures = {}) {
        tamsel_devserver::Config c;
        // By the usual socket convention port 0 leaves the choice of a free port to the system, so
        // tests do not fight over a fixed one.
        c.port = 0;
        c.messages = messages;
        // The refusals go into the configuration before the server is built from it, which is why
        // a derived fixture hands them to this constructor.
        c.failures = std::move(failures);
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // The engine connects in the background, so the tests wait for the connection, the
        // signed-in person and at least one channel. EXPECT is used because the ASSERT macros
        // return from the function, which a constructor does not allow.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
        keys_.bind(tamsel::ui::window_bindings());
    }
    ~HomeTest() override {
        // The list goes first: it was built on the client and its callback appends to events_.
        // Left to the members' own destruction, it would outlive events_, which is declared after
        // it.
        list_.reset();
        client_->shutdown();
    }

    // Replaces the list of an earlier call, so a reference returned before is dead after the next
    // one. The list is refreshed once before it is returned and can be read at once.
    home::HomeList& make(s::HomeTab tab) {
        home::Hooks hooks;
        hooks.clock = &clock_;
        // Undo runs on two clocks: its timer fires after 20 real milliseconds, while the age of
        // the record is measured on the manual clock. Tests can therefore let a timer fire without
        // letting the record grow old.
        hooks.undo_delay = std::chrono::milliseconds(20);
        hooks.keys = &keys_;
        // Each event of the list is kept in order, so a test can count them or look at the last
        // one.
        list_ = std::make_unique<home::HomeList>(
            *client_, tab, [this](s::HomeEvent e) { events_.push_back(std::move(e)); }, hooks);
        list_->refresh();
        return *list_;
    }

    // The inbox holds exactly these open items, newest first; with `real`, each stands for one
    // of the server's saved messages.
    std::vector<std::string> seed_inbox(std::vector<std::string> keys, bool real = false) {
        std::vector<std::string> old;
        ids::ChannelId general;
        ids::UserId author;
        std::vector<model::Message> saved;
        {
            // What the seeding needs is copied out within this block, so the hold on the store
            // ends before apply_own changes the inbox below.
            auto store = client_->store();
            for (const auto& [id, item] : store->saved) saved.push_back(item.message);
            for (const auto& i : store->inbox) old.push_back(i.key);
            for (const auto& state : store->channels)
                if (state.channel.name == "general") general = state.channel.id;
            // Picks somebody other than the signed-in person, so that the seeded messages come
            // from another author.
            for (const auto& [id, u] : store->users)
                if (id != store->me->id) author = id;
        }
        // Removes what the server had put there through the same path as a real event, leaving the
        // seeded keys alone in the inbox.
        for (const auto& key : old) client_->apply_own(model::user_event::InboxRemoved{key});
        // Counts down by one for each key: the first gets 2000000, the second 1999999. As the
        // inbox shows the newest first, the rows follow the order of the keys.
        std::int64_t at = 2'000'000;
        std::uint16_t n = 1;
        for (const auto& key : keys) {
            // The counter starts at 1, so the first key takes saved[0]. Once the saved messages
            // run out, or without `real`, a made-up message is used, which the server does not
            // know.
            auto m = real && n <= saved.size() ? saved[n - 1] : message(n, general, author, key);
            ++n;
            auto i = item(key, model::InboxKind::Mention, m, at--);
            // Items start out read, so marking one unread is a visible change.
            i.read = true;
            client_->apply_own(model::user_event::Inbox{i});
        }
        return keys;
    }

    void press(const char* key) {
        // Takes the first combination of the sequence, so "ctrl+z" becomes the Z key with the
        // control modifier. The keys go straight to the list widget, whether or not it has the
        // focus.
        const QKeyCombination keys = QKeySequence(QString::fromLatin1(key))[0];
        QTest::keyClick(list_->view()->list(), keys.key(), keys.keyboardModifiers());
    }
    std::optional<s::HomeTarget> last_open() const {
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (const auto* open = std::get_if<s::home_event::Open>(&*it)) return open->target;
        return std::nullopt;
    }
    // Looks at the latest event alone: an earlier Cleared followed by an Open does not count. The
    // check for empty comes first because back() needs an element.
    bool last_cleared() const {
        return !events_.empty() && std::holds_alternative<s::home_event::Cleared>(events_.back());
    }
    bool done_in_store(const std::string& key) {
        auto store = client_->store();
        for (const auto& i : store->inbox)
            if (i.key == key) return i.done;
        // A key that is not in the inbox counts as not done, the same answer as for an open item.
        return false;
    }
    // Runs the callback of a clickable area directly, without a mouse position. A failed ASSERT
    // leaves this helper but not the test that called it.
    void activate(const QString& id) {
        const auto* target = list_->view()->hits().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        ASSERT_TRUE(target->activate) << id.toStdString();
        target->activate();
    }

    // At the real time: the server reminds of what falls due by its own clock, and a reminder
    // set for the past would come back as a new inbox item while a test reads the rows.
    tamsel_testing::ManualClock clock_{std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count()};
    tamsel::ui::KeyMap keys_;
    std::optional<Client> client_;
    std::unique_ptr<home::HomeList> list_;
    std::vector<s::HomeEvent> events_;
};

// With nothing selected yet, the first "k" lands on the first row instead of moving up.
TEST_F(HomeTest, KeysStepThroughTheRowsAndStopAtTheEnds) {
    seed_inbox({"a", "b", "c"});
    auto& list = make(home::kInbox);
    press("k");
    EXPECT_EQ(list.selected(), "a");
    press("j");
    press("j");
    EXPECT_EQ(list.selected(), "c");
    // Counting events shows that a key at the end of the list is silent: no second Open for the
    // row that is already selected.
    const auto count = events_.size();
    press("j");
    EXPECT_EQ(events_.size(), count);
    EXPECT_EQ(list.selected(), "c");
    press("k");
    press("k");
    press("k");
    EXPECT_EQ(list.selected(), "a");
    // Three presses but two moves, from "c" to "b" to "a"; the third one stops at the top and
    // sends nothing.
    EXPECT_EQ(events_.size(), count + 2);
}

TEST_F(HomeTest, DoneMovesToTheNeighbour) {
    struct Case {
        std::vector<std::string> rows;
        std::string done;
        // The selection goes to the row that follows, or to the one before if the last row was
        // done. Without any row left there is no selection and the list sends Cleared.
        std::optional<std::string> then;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, "b", "c"},
        {{"a", "b", "c"}, "c", "b"},
        {{"a"}, "a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rows = seed_inbox(c.rows);
        auto& list = make(home::kInbox);
        list.select(c.done, false, list.rows());
        // Drops the events of building and selecting, so last_cleared judges what the key press
        // caused.
        events_.clear();
        press("e");
        EXPECT_TRUE(done_in_store(c.done));
        EXPECT_EQ(list.selected(), c.then) << c.done;
        if (!c.then) {
            EXPECT_TRUE(last_cleared());
        }
        EXPECT_EQ(list.view()->toast_text(), "Marked done");
    }
}

TEST_F(HomeTest, UndoRestoresTheLatestDoneAndItsOwnTimerEndsIt) {
    seed_inbox({"a", "b", "c"});
    auto& list = make(home::kInbox);
    // Counts the timers that have run out, whether or not they removed the record, so the test can
    // wait for each of them.
    int checks = 0;
    QObject::connect(&list, &home::HomeList::undo_checked, [&] { ++checks; });
    list.select("a", false, list.rows());
    press("e");
    // On the manual clock "a" is done at 0 and "b" at 3 seconds. The two seconds added further
    // down make it 5, so the record of "b" is then 2 seconds old.
    clock_.advance(std::chrono::seconds(3));
    press("e");  // "b", selected after "a"
    // A second Done replaces the record instead of adding to it, so undo can no longer reach "a".
    EXPECT_EQ(list.undo_record()->keys, std::vector<std::string>{"b"});
    clock_.advance(std::chrono::seconds(2));
    // The first timer finds a record only two seconds old and spares it.
    ASSERT_TRUE(settle([&] { return checks >= 1; }));
    ASSERT_TRUE(list.undo_record());
    // The timer of "b" also fires while the manual clock stands at 5 seconds. By that clock its
    // record is too young to be dropped, so it can still be undone.
    ASSERT_TRUE(settle([&] { return checks >= 2; }));
    ASSERT_TRUE(list.undo_record());
    EXPECT_FALSE(list.view()->toast_text().isEmpty());
    press("ctrl+z");
    EXPECT_FALSE(done_in_store("b"));
    EXPECT_TRUE(done_in_store("a"));
    EXPECT_EQ(list.selected(), "b");
    // An undo uses up its record, so pressing the keys again would find nothing to restore.
    EXPECT_FALSE(list.undo_record());

    press("e");
    // Now the record is a full five seconds old when its timer fires, so the check removes it
    // together with the toast.
    clock_.advance(std::chrono::seconds(5));
    ASSERT_TRUE(settle([&] { return checks >= 3; }));
    EXPECT_FALSE(list.undo_record());
    EXPECT_TRUE(list.view()->toast_text().isEmpty());
}

TEST_F(HomeTest, UndoAfterATabSwitchRestoresTheInboxItem) {
    seed_inbox({"a", "b"});
    auto& list = make(home::kInbox);
    list.select("a", false, list.rows());
    press("e");
    ASSERT_TRUE(done_in_store("a"));
    EXPECT_FALSE(list.view()->toast_text().isEmpty());
    // The toast stays with the Inbox.
    list.switch_to(home::kDraftsAndSent);
    EXPECT_TRUE(list.view()->toast_text().isEmpty());
    list.switch_to(home::kInbox);
    EXPECT_FALSE(list.view()->toast_text().isEmpty());
    list.switch_to(home::kLater);
    EXPECT_TRUE(list.view()->toast_text().isEmpty());
    // The record outlives the switch of tabs even though its toast is hidden, so the keys still
    // restore the inbox item from Later.
    press("ctrl+z");
    EXPECT_FALSE(done_in_store("a"));
    EXPECT_FALSE(list.undo_record());
}

// All rows go into one record, so a single undo brings the four back and selects the first of
// them.
TEST_F(HomeTest, MarkAllDoneCountsTheRows) {
    seed_inbox({"a", "b", "c", "d"});
    auto& list = make(home::kInbox);
    activate("all-done");
    EXPECT_EQ(list.view()->toast_text(), "4 marked done");
    EXPECT_TRUE(list.rows().empty());
    EXPECT_TRUE(last_cleared());
    activate("undo");
    EXPECT_EQ(list.rows().size(), 4u);
    EXPECT_EQ(list.selected(), "a");
}

TEST_F(HomeTest, ActionsOnlyWhereTheyBelong) {
    seed_inbox({"a", "b"});
    auto& list = make(home::kInbox);
    list.select("a", false, list.rows());
    press("u");  // read, so unread now
    EXPECT_TRUE(list.rows()[0].unread);
    press("backspace");  // Remove is Later's
    EXPECT_EQ(list.rows().size(), 2u);

    // Done does nothing on the done switch, Threads, Drafts & sent and Later's done list.
    const auto before = client_->store()->saved.size();
    for (auto [tab, filter] : {std::pair{home::kInbox, home::kInboxDone},
                               {home::kThreads, home::kAll},
                               {home::kDraftsAndSent, home::kDrafts},
                               {home::kLater, home::kLaterDone}}) {
        list.switch_to(tab);
        list.set_filter(filter);
        // Some of these lists come from the server. Without the wait, rows arriving between the
        // two readings would look like an effect of the keys.
        ASSERT_TRUE(settle([&] { return !home::awaiting(list.loaded(), tab, filter); }));
        // Selects a row where there is one, so the keys have something they could act on.
        list.open_first(false);
        const auto rows = list.rows();
        press("e");
        press("u");
        EXPECT_EQ(keys_of(list.rows()), keys_of(rows)) << int(tab) << " " << int(filter);
        EXPECT_FALSE(list.undo_record());
    }
    EXPECT_EQ(client_->store()->saved.size(), before);

    // Remove in Later unsaves.
    list.switch_to(home::kLater);
    list.set_filter(home::kInProgress);
    ASSERT_FALSE(list.rows().empty());
    const auto first = list.rows()[0].key;
    press("backspace");
    // The row key is turned back into a message id, because the store files saved items by message
    // and not by row.
    EXPECT_FALSE(client_->store()->saved.contains(*home::saved_message(first)));
}

TEST_F(HomeTest, ReminderMenuKeys) {
    // Uses messages the server knows, because choosing a reminder sends a request about the
    // message and waits for the result.
    seed_inbox({"r1", "r2"}, true);
    auto& list = make(home::kInbox);
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto first = rows[0].key;
    // Runs at once and keeps the message id for later: once the item is done it leaves the rows,
    // but its reminder is still looked up by message.
    const auto message = [&] {
        auto store = client_->store();
        for (const auto& i : store->inbox)
            if (i.key == first) return i.message.id;
        return ids::MessageId{};
    }();
    list.open_first(false);
    press("l");
    ASSERT_EQ(list.remind_menu(), first);
    // The presets answer to "1" to "6". Any of these other keys is reported as not handled and
    // leaves the menu open on its row.
    for (const char* key : {"0", "7", "+", "-"}) {
        EXPECT_FALSE(list.menu_key(QString::fromLatin1(key))) << key;
        EXPECT_EQ(list.remind_menu(), first);
    }
    // "1" saves with a reminder in 20 minutes, marks the item done and moves on.
    EXPECT_TRUE(list.menu_key(QStringLiteral("1")));
    EXPECT_FALSE(list.remind_menu());
    EXPECT_TRUE(done_in_store(first));
    EXPECT_EQ(list.selected(), rows[1].key);
    // 1200000 milliseconds are the 20 minutes of the first preset. The manual clock stands still,
    // so the due time can be compared exactly.
    const std::int64_t at = clock_.now_ms() + 1'200'000;
    ASSERT_TRUE(settle([&] {
        auto store = client_->store();
        auto it = store->saved.find(message);
        return it != store->saved.end() && it->second.remind_at == at;
    }));

    // In Later the row stays; "6" takes the reminder away, and the menu goes with the answer.
    list.switch_to(home::kLater);
    const auto key = "saved:" + message.to_string();
    list.select(key, false, list.rows());
    press("l");
    EXPECT_TRUE(list.menu_key(QStringLiteral("6")));
    // Unlike in the inbox, a choice made in Later does not mark the row done, so the selection has
    // no reason to move.
    EXPECT_EQ(list.selected(), key);
    // Taking the reminder away keeps the message saved; at() would throw if the entry had gone
    // with it.
    ASSERT_TRUE(settle([&] { return !client_->store()->saved.at(message).remind_at; }));
    ASSERT_TRUE(settle([&] { return !list.remind_menu(); }));
    EXPECT_FALSE(list.remind_error());
}

// A refused reminder, and what the menu it was chosen in shows of it.
struct ReminderRefusal {
    // Becomes the last part of the test's name, so it has to be made of letters and digits.
    const char* name;
    tamsel_devserver::Failure failure;
    // The text expected in the menu: the server's own words if it sent any, otherwise the general
    // failure text.
    std::string shown;
};

class HomeReminderRefusedTest : public HomeTest,
                                public testing::WithParamInterface<ReminderRefusal> {
  protected:
    // The parameter can already be read here, since the test framework sets it before it creates
    // the fixture. That lets the refusal reach the server before it starts.
    HomeReminderRefusedTest() : HomeTest(300, {{"set_reminder", GetParam().failure}}) {}
};

TEST_P(HomeReminderRefusedTest, TheMenuStaysOnTheRowWithTheReason) {
    ids::MessageId message;
    std::optional<std::int64_t> remind_at;
    {
        auto store = client_->store();
        ASSERT_FALSE(store->saved.empty());
        message = store->saved.begin()->first;
        // Remembers the reminder as it was, to show at the end that a refused request leaves the
        // stored one unchanged.
        remind_at = store->saved.begin()->second.remind_at;
    }
    auto& list = make(home::kLater);
    list.widget()->resize(home::kWidth, 600);
    list.widget()->show();
    const auto key = "saved:" + message.to_string();
    list.select(key, false, list.rows());
    press("l");
    ASSERT_EQ(list.remind_menu(), key);
    EXPECT_TRUE(list.menu_key(QStringLiteral("2")));
    // Under way: the menu stays, and a second choice asks nothing more.
    EXPECT_TRUE(list.reminding());
    EXPECT_EQ(list.remind_menu(), key);
    // The key is taken, so it does not fall through to the list, but the request already under way
    // remains the one that decides the outcome.
    EXPECT_TRUE(list.menu_key(QStringLiteral("3")));
    ASSERT_TRUE(settle([&] { return !list.reminding(); }));
    EXPECT_EQ(list.remind_menu(), key);
    EXPECT_EQ(list.remind_error(), GetParam().shown);
    // The cast gives null both for a missing menu and for one of another type, so the next line
    // covers the two.
    auto* menu = dynamic_cast<home::RemindMenu*>(list.view()->menu());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->error().contains(QString::fromStdString(GetParam().shown)));
    EXPECT_EQ(client_->store()->saved.at(message).remind_at, remind_at);
    // Closing the menu takes the reason with it; opening it again starts clean.
    QTest::keyClick(list.view()->list(), Qt::Key_Escape);
    EXPECT_FALSE(list.remind_menu());
    press("l");
    EXPECT_FALSE(list.remind_error());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, HomeReminderRefusedTest,
    testing::Values(ReminderRefusal{"ServerText",
                                    {"invalid", "That reminder is in the past."},
                                    "That reminder is in the past."},
                    ReminderRefusal{"NoText", {"internal", ""}, home::kRemindFailed}),
    [](const testing::TestParamInfo<ReminderRefusal>& info) { return info.param.name; });

// Opens the menu twice, closing it once by key and once by a choice, and checks that the list's
// state and the menu widget go together each time.
TEST_F(HomeTest, TheReminderMenuIsAPopoverOfTheWindow) {
    seed_inbox({"r1", "r2"}, true);
    auto& list = make(home::kInbox);
    list.widget()->resize(home::kWidth, 600);
    list.widget()->show();
    list.open_first(false);
    press("l");
    ASSERT_NE(list.view()->menu(), nullptr);
    // Esc closes it and goes no further.
    QTest::keyClick(list.view()->list(), Qt::Key_Escape);
    EXPECT_FALSE(list.remind_menu());
    EXPECT_EQ(list.view()->menu(), nullptr);

    press("l");
    // The menu keeps clickable areas of its own, apart from those of the list, so its entries have
    // to be looked up here.
    const auto* hits = list.view()->menu_hits();
    ASSERT_NE(hits, nullptr);
    EXPECT_NE(hits->find(QStringLiteral("later-menu-r1")), nullptr);
    const auto* entry = hits->find(QStringLiteral("later-Monday at 9:00"));
    ASSERT_NE(entry, nullptr);
    // The callback is copied before it runs: the choice closes the menu, and the registry that
    // holds the entry can go with it.
    const auto choose = entry->activate;
    choose();
    // In the inbox the menu closes at once, without waiting for the server, because the item is
    // marked done and its row leaves the list.
    EXPECT_FALSE(list.remind_menu());
    EXPECT_EQ(list.view()->menu(), nullptr);
    EXPECT_TRUE(done_in_store("r1"));
    EXPECT_EQ(list.selected(), "r2");
}

TEST_F(HomeTest, ALateReplyForAnEarlierFilterIsDropped) {
    auto& list = make(home::kDraftsAndSent);
    // Counts the loads that have ended, including one whose result was dropped, so the test knows
    // when the late reply has been dealt with.
    int settled = 0;
    QObject::connect(&list, &home::HomeList::load_settled, [&] { ++settled; });
    list.set_filter(home::kSent);
    EXPECT_EQ(home::empty_state(list.loaded(), list.tab(), list.filter()).title, "Loading…");
    // Changes the filter while the first request is still under way, which makes its reply belong
    // to a filter no longer shown.
    list.set_filter(home::kDrafts);
    ASSERT_TRUE(settle([&] { return settled == 1; }));
    // The reply has come in but was not kept, so returning to the sent messages has to load them
    // afresh.
    EXPECT_FALSE(list.loaded().sent);
    EXPECT_EQ(list.filter(), home::kDrafts);
    list.set_filter(home::kSent);
    ASSERT_TRUE(settle([&] { return settled == 2; }));
    ASSERT_TRUE(list.loaded().sent);
    EXPECT_EQ(list.rows().size(), list.loaded().sent->size());
}

TEST_F(HomeTest, UndoOfMarkAllDoneBringsBackEachItemsReadState) {
    // Maps each open item to its read state and leaves out the done ones. Comparing two such maps
    // checks at once which items are open and whether each is read.
    const auto read_states = [](const Client& client) {
        std::map<std::string, bool> out;
        const auto store = client.store();
        for (const auto& i : store->inbox)
            if (!i.done) out[i.key] = i.read;
        return out;
    };
    ASSERT_TRUE(settle([&] { return read_states(*client_).size() >= 3; }));
    auto& list = make(home::kInbox);
    // The workspace leaves some of Ana's items read and some unread.
    const auto before = read_states(*client_);
    // Both states must occur, otherwise an undo that set every item to the same state could pass
    // unnoticed.
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& i) { return i.second; }));
    ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](const auto& i) { return !i.second; }));

    activate("all-done");
    ASSERT_TRUE(list.rows().empty());
    activate("undo");
    // The server's news of the requests before the undo may flip items on the way.
    EXPECT_TRUE(settle([&] {
        if (read_states(*client_) != before) return false;
        const auto shown = list.rows();
        return std::all_of(shown.begin(), shown.end(), [&](const home::Row& row) {
            // The count guards at(), which throws for an unknown key. A row shows unread, the
            // store keeps read, hence the negation.
            return before.count(row.key) && row.unread == !before.at(row.key);
        });
    }));

    // The server keeps them so: a fresh start of the account reads the same.
    const auto again = stored();
    auto fresh = Client::start_with_cache(again.server, again.token, std::nullopt, quick());
    EXPECT_TRUE(settle([&] { return read_states(fresh) == before; }));
    // The second client is shut down here, because the fixture looks after its own one and knows
    // nothing of this.
    fresh.shutdown();
}

TEST_F(HomeTest, ABurstOfChangesAsksForTheThreadsOnceMoreAfterTheLoadUnderWay) {
    // The capture starts before the list is made, since the list may send its first request while
    // it is being built.
    tamsel_testing::LogCapture logs("debug");
    const auto asked = [&] {
        const auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("request") != std::string::npos &&
                   line.find("list_threads") != std::string::npos;
        });
    };
    auto& list = make(home::kThreads);
    int settled = 0;
    QObject::connect(&list, &home::HomeList::load_settled, [&] { ++settled; });
    // As many inbox events as a busy workspace sends in two seconds.
    for (int i = 0; i < 150; ++i) list.refresh();
    // The load under way and a single follow-up make two. The 150 calls merge into that follow-up
    // instead of queueing one request each.
    ASSERT_TRUE(settle([&] { return settled == 2; }));
    ASSERT_TRUE(list.loaded().threads);
    // One more change on a quiet list asks at once; the server has heard every request by then.
    list.refresh();
    ASSERT_TRUE(settle([&] { return settled == 3; }));
    // One request at the start, one for the whole burst and one for the quiet change. The log is
    // read last, when all three have been answered.
    EXPECT_EQ(asked(), 3);
}

TEST_F(HomeTest, TheSessionShowsTheTabsAndOpensWhatTheListSelects) {
    auto& g = tamsel::app::global();
    // The key map is global to the application, so it is set up for this test and cleared at its
    // end to keep it from reaching others.
    g.keys = std::make_shared<tamsel::ui::KeyMap>();
    g.keys->bind(tamsel::ui::window_bindings());
    seed_inbox({"a", "b"});
    {
        // The session lives in a block of its own, so it is gone before the key map is cleared and
        // before the fixture shuts the client down.
        s::Session session(*client_, tamsel::app::view_factory());
        session.show_home(home::kInbox);
        auto* list = dynamic_cast<home::HomeList*>(session.home.get());
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(settle([&] { return session.home_target.has_value(); }));
        EXPECT_EQ(list->selected(), "a");
        QTest::keyClick(list->view()->list(), Qt::Key_J);
        // The target is copied, since the rows may be rebuilt while the test waits for the session
        // to follow the selection.
        const auto b = list->rows()[1].target;
        ASSERT_TRUE(settle([&] { return session.home_target == b; }));

        session.show_home(home::kLater);
        // Showing another tab switches the existing list, so the pointer taken from the session
        // above stays in use.
        EXPECT_EQ(list->tab(), home::kLater);
        EXPECT_EQ(list->filter(), home::kInProgress);
        const auto rows = list->rows();
        ASSERT_FALSE(rows.empty());
        ASSERT_TRUE(settle([&] { return session.home_target == rows[0].target; }));
        EXPECT_EQ(list->selected(), rows[0].key);
    }
    g.keys.reset();
}

// Whether the widget with the keyboard focus lies inside `outer`.
bool focus_inside(const QWidget* outer) {
    const QWidget* focused = QApplication::focusWidget();
    // isAncestorOf does not count a widget as its own ancestor, hence the separate comparison.
    // With no focus or no outer widget the answer is false.
    return focused && outer && (focused == outer || outer->isAncestorOf(focused));
}

TEST_F(HomeTest, MovingThroughTheInboxLeavesTheKeysInTheListUntilEnter) {
    auto& g = tamsel::app::global();
    g.keys = std::make_shared<tamsel::ui::KeyMap>();
    g.keys->bind(tamsel::ui::window_bindings());
    // Replies in threads: each opens its thread beside the list.
    seed_inbox({"a", "b"});
    {
        // The items are copied first, because apply_own below changes the very inbox they come
        // from.
        std::vector<model::InboxItem> items;
        {
            auto store = client_->store();
            items.assign(store->inbox.begin(), store->inbox.end());
        }
        // Each item gets a thread root of its own, in the message and in the item alike, so moving
        // from "a" to "b" opens a different thread.
        std::uint16_t n = 500;
        for (auto& i : items) {
            i.message.thread_root = message_id(n++);
            i.thread_root = i.message.thread_root;
            client_->apply_own(model::user_event::Inbox{i});
        }
    }
    auto* window = dynamic_cast<tamsel::ui::shell::MainWindow*>(
        tamsel::ui::shell::open_main_window(*client_, tamsel::app::view_factory()));
    ASSERT_NE(window, nullptr);
    // Qt reports a focus widget for the active window, so without this the focus checks would have
    // nothing to look at.
    QApplication::setActiveWindow(window);
    auto& session = window->session();
    session.show_home(home::kInbox);
    auto* list = dynamic_cast<home::HomeList*>(session.home.get());
    ASSERT_NE(list, nullptr);
    QWidget* rows = list->view()->list();
    // Once the opened thread is on screen and what it queued has run.
    const auto settled_on = [&](const std::string& key) {
        return settle([&] {
            return list->selected() == key && session.thread && session.thread->widget() &&
                   session.thread->widget()->isVisible();
        });
    };
    ASSERT_TRUE(settled_on("a"));
    // Lets queued work run before looking: a thread that asks for the focus a moment after it
    // appears would be caught here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(focus_inside(rows));

    // Sent to whatever holds the focus, not to the list by name, so the key takes the path of real
    // typing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_J);
    ASSERT_TRUE(settled_on("b"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(focus_inside(rows)) << "the next j moves on instead of typing into the reply box";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(settle([&] { return focus_inside(session.thread->widget()); }));
    // The window and its session use the client and the key map, so they go before the map is
    // cleared and the fixture shuts the client down.
    delete window;
    g.keys.reset();
}

class HomeEmptyTest : public HomeTest {
  protected:
    // Starts the server with no messages at all, so the load of the threads succeeds with an empty
    // result.
    HomeEmptyTest() : HomeTest(0) {}
};

TEST_F(HomeEmptyTest, ThreadsShowLoadingThenTheEmptyState) {
    auto& list = make(home::kThreads);
    list.open_first(false);
    // No rows have arrived yet, so the wish to open the first one is kept until the load ends;
    // meanwhile Cleared tells the owner that nothing is open.
    EXPECT_TRUE(list.open_first_pending());
    EXPECT_TRUE(last_cleared());
    EXPECT_EQ(home::empty_state(list.loaded(), list.tab(), list.filter()).title, "Loading…");
    // A loaded but empty list has a value, a list still on its way has none. That difference
    // decides between "Loading…" and "No threads yet".
    ASSERT_TRUE(settle([&] { return list.loaded().threads.has_value(); }));
    EXPECT_FALSE(list.open_first_pending());
    EXPECT_EQ(home::empty_state(list.loaded(), list.tab(), list.filter()).title, "No threads yet");
    EXPECT_TRUE(list.rows().empty());
}

}  // namespace home_test
}  // namespace app_testing

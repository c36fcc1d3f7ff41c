// The message toolbar and its popovers without the engine: which buttons and entries a message
// gets, the plain text and link that are copied, the quick reactions, and the sequences of
// presses and clicks on toolbars and popovers (a press outside closes before the click lands).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>

#include "app/theme.hpp"
#include "qt_wait.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "ui/emoji/record.hpp"
#include "ui/message/actions_menu.hpp"
#include "ui/message/toolbar.hpp"
#include "ui/overlay/popover.hpp"

namespace message_toolbar_test {

namespace {

namespace message = tamsel::ui::message;
namespace ids = tamsel_proto::ids;
using message::MenuKind;

// The number fills the last twelve digits, padded with zeros, so 1 gives an id ending in
// 000000000001 and equal numbers give equal ids. The text is 36 characters plus the terminator,
// which fits the buffer. n must not be negative: a minus sign would spoil the text, and the parse
// result is dereferenced directly.
template <class Id>
Id id_of(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0190a6f2-0000-7000-8000-%012d", n);
    return *Id::parse(text);
}

QStringList names_of(const std::vector<message::Button>& buttons) {
    QStringList out;
    for (const auto& b : buttons) out << b.name;
    return out;
}

// A separator is written as a bar, so an expected list states where the delete group begins as
// well as which entries there are.
QStringList names_of(const std::vector<message::Entry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << (e.separator() ? QStringLiteral("|") : e.name);
    return out;
}

// The sequence number follows from n, so message 1 has 41, the number that the copied link and the
// unread call show further down. Roles and states such as own, pinned or saved keep their defaults
// until a test sets them.
message::Subject subject(int n) {
    message::Subject s;
    s.id = id_of<ids::MessageId>(n);
    s.channel = id_of<ids::ChannelId>(900);
    s.seq = 40 + n;
    s.text = "hello";
    return s;
}

TEST(MessageToolbarEntries, ByAuthorRoleAndThread) {
    struct Case {
        const char* what;
        bool own, may_delete, reply, pinned, system;
        QStringList buttons;
        QStringList entries;
    };
    // The quick reactions are passed in as plain letters instead of being read from the recorded
    // uses, so the expected lists hold whatever was recorded before.
    const QStringList quick = {"a", "b", "c"};
    // Deleting follows may_delete and editing follows own: the admin viewer can delete someone
    // else's message but gets no edit entry. The bar comes and goes with the delete entry, so none
    // of these lists ends in a separator.
    const Case cases[] = {
        {"own",
         true,
         true,
         false,
         false,
         false,
         quick + QStringList{"react", "reply", "later", "more"},
         {"menu-reply", "menu-copy", "menu-link", "menu-pin", "menu-unread", "menu-edit", "|",
          "menu-delete"}},
        {"other, admin viewer",
         false,
         true,
         false,
         false,
         false,
         quick + QStringList{"react", "reply", "later", "more"},
         {"menu-reply", "menu-copy", "menu-link", "menu-pin", "menu-unread", "|", "menu-delete"}},
        {"other",
         false,
         false,
         false,
         false,
         false,
         quick + QStringList{"react", "reply", "later", "more"},
         {"menu-reply", "menu-copy", "menu-link", "menu-pin", "menu-unread"}},
        {"own thread reply",
         true,
         true,
         true,
         false,
         false,
         quick + QStringList{"react", "later", "more"},
         {"menu-copy", "menu-link", "menu-pin", "menu-unread", "menu-edit", "|", "menu-delete"}},
        {"system notice",
         false,
         false,
         false,
         false,
         true,
         quick + QStringList{"react", "reply", "later", "more"},
         {"menu-reply", "menu-copy", "menu-link", "menu-unread"}},
    };
    for (const auto& c : cases) {
        auto s = subject(1);
        s.own = c.own;
        s.may_delete = c.may_delete;
        // Having a thread root is what makes the message a thread reply. It then loses both
        // "reply" and "menu-reply", and the other buttons and entries close up.
        if (c.reply) s.thread_root = id_of<ids::MessageId>(99);
        s.pinned = c.pinned;
        s.system = c.system;
        EXPECT_EQ(names_of(message::toolbar_buttons(s, {"a", "b", "c"})), c.buttons) << c.what;
        // A system notice keeps the seven buttons of an ordinary message. Its menu is the one of
        // "other" without the pin entry.
        EXPECT_EQ(names_of(message::menu_entries(s)), c.entries) << c.what;
    }
}

TEST(MessageToolbarEntries, TextsIdsAndStates) {
    auto s = subject(1);
    s.own = true;
    s.may_delete = true;
    const QString id = QString::fromStdString(s.id.to_string());
    const auto entries = message::menu_entries(s);
    // An id is the name and the message id joined by a hyphen, so the same entry on two messages
    // has two ids. The click helpers below build their lookups in this form.
    EXPECT_EQ(entries.front().id, "menu-reply-" + id);
    EXPECT_EQ(entries.front().text, "Reply in thread");
    // Index 3 is the pin entry, after reply, copy and link. This needs a message outside a thread:
    // for a thread reply the first entry is missing and pin moves to 2.
    EXPECT_EQ(entries[3].text, "Pin to conversation");
    EXPECT_EQ(entries.back().text, QString::fromUtf8("Delete message\u2026"));
    EXPECT_TRUE(entries.back().danger);
    s.pinned = true;
    // Pinning changes the text while the entry keeps its place. Its name stays "menu-pin" too,
    // which the click test further down relies on.
    EXPECT_EQ(message::menu_entries(s)[3].text, "Unpin from conversation");

    // With a single quick reaction the toolbar reads emoji, react, reply, later, more, which puts
    // the save button at index 3. With three quick reactions it is at 5.
    const auto unsaved = message::toolbar_buttons(s, {"\U0001F44D"});
    EXPECT_EQ(unsaved.front().id, QString::fromUtf8("\U0001F44D-") + id);
    EXPECT_EQ(unsaved[3].tooltip, "Save for later");
    EXPECT_FALSE(unsaved[3].accent);
    s.saved = true;
    const auto saved = message::toolbar_buttons(s, {"\U0001F44D"});
    EXPECT_EQ(saved[3].tooltip, QString::fromUtf8("Saved for later \u00B7 click to remove"));
    EXPECT_TRUE(saved[3].accent);
}

TEST(MessageToolbarEntries, SavedButDoneCountsAsNotSaved) {
    tamsel_core::store::Store store;
    const auto id = id_of<ids::MessageId>(1);
    tamsel_proto::model::SavedItem item;
    item.message.id = id;
    // A finished item stays in the map, so finding the key is not enough: is_saved has to look at
    // the flag as well.
    item.done = true;
    store.saved.emplace(id, item);
    EXPECT_FALSE(message::is_saved(store, id));
    store.saved[id].done = false;
    EXPECT_TRUE(message::is_saved(store, id));
    // A message without any entry in the map also counts as not saved.
    EXPECT_FALSE(message::is_saved(store, id_of<ids::MessageId>(2)));
}

TEST(MessageCopyText, WhatTheReaderSees) {
    const auto ana = id_of<ids::UserId>(7);
    const std::string mention = "<@" + ana.to_string() + ">";
    const std::string stranger = "<@" + id_of<ids::UserId>(8).to_string() + ">";
    struct Case {
        std::string text;
        std::string plain;
    };
    // In the third case the blank lines between blocks shrink to one line break, the list marks
    // become bullets and the fence lines go. The stars in "x = *1*" survive because text in a code
    // block is not markup. In the quote both markers at the line starts are dropped and the line
    // break stays.
    const Case cases[] = {
        {"a *bold* word " + mention, "a bold word @Ana Lima"},
        {"hi " + stranger, "hi @someone"},
        {"para\n\n- one\n- two\n\n```\nx = *1*\n```", "para\n\u2022 one\n\u2022 two\nx = *1*"},
        {"1. first\n2. _second_", "1. first\n2. second"},
        {"> quoted *a*\n> line b", "quoted a\nline b"},
        {"", ""},
    };
    // One user is known here. For anyone else the empty answer makes the copied text say
    // "@someone", so a raw id does not reach the reader.
    const auto names = [&](const ids::UserId& id) -> std::optional<std::string> {
        if (id == ana) return "Ana Lima";
        return std::nullopt;
    };
    for (const auto& c : cases) EXPECT_EQ(message::plain_text(c.text, names), c.plain) << c.text;
}

// A window whose host shows two message rows, A and B, with the toolbar's calls recorded.
class MessageToolbar : public ::testing::Test {
  protected:
    // The initialiser reads dir_, so dir_ has to be declared before config_. The reverse order on
    // destruction restores the environment while the directory still exists.
    MessageToolbar() : config_("XDG_CONFIG_HOME", (dir_.path() / "config").string().c_str()) {}

    void SetUp() override {
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
        window_.resize(800, 600);
        host_ = new QWidget(&window_);
        host_->setGeometry(0, 0, 800, 600);
        subjects_[a_.id] = a_;
        subjects_[b_.id] = b_;
        // The rows span the host's full width, at 100 to 160 and 200 to 260 px down. Presses at
        // 400 or 500 therefore land on the bare host, clear of both rows and of their toolbars.
        rows_[a_.id] = QRect(0, 100, 800, 60);
        rows_[b_.id] = QRect(0, 200, 800, 60);

        // Each callback appends one line to the log, so a test can compare which calls were made,
        // with what arguments and in which order, in a single expectation. Unexpected calls show
        // up there too.
        message::ToolbarCalls calls;
        calls.toggle_reaction = [this](const ids::ChannelId&, const ids::MessageId& id,
                                       const std::string& emoji) {
            log_.push_back("react " + name(id) + " " + emoji);
        };
        // Pinning is logged without changing the stored subject, so a pinned message is still
        // pinned for the next step of a test.
        calls.pin = [this](const ids::ChannelId&, const ids::MessageId& id, bool pin) {
            log_.push_back(std::string(pin ? "pin " : "unpin ") + name(id));
        };
        calls.mark_unread = [this](const ids::ChannelId&, std::int64_t seq) {
            log_.push_back("unread " + std::to_string(seq));
        };
        calls.unsave = [this](const ids::MessageId& id) {
            log_.push_back("unsave " + name(id));
            // Unlike pinning, saving and unsaving change the stored subject, because the toolbar's
            // tooltip has to follow them.
            subjects_[id].saved = false;
        };
        calls.save_for_later = [this](const ids::ChannelId&, const ids::MessageId& id,
                                      std::function<void()> done) {
            log_.push_back("save " + name(id));
            // The flag is set before done() runs, so a lookup made from that callback already
            // finds the message saved.
            subjects_[id].saved = true;
            done();
        };
        calls.delete_message = [this](const ids::ChannelId&, const ids::MessageId& id) {
            log_.push_back("delete " + name(id));
        };
        message::ToolbarOwner owner;
        // The toolbar gets a copy out of the map, not a_ or b_. A test that changes a_ has to
        // store it in subjects_ again, or the toolbar goes on working with the old message.
        owner.subject = [this](const ids::MessageId& id) -> std::optional<message::Subject> {
            if (auto it = subjects_.find(id); it != subjects_.end()) return it->second;
            return std::nullopt;
        };
        // An empty answer means that the row is not on screen. Erasing a row from the map is how a
        // test scrolls it out of view.
        owner.row_rect = [this](const ids::MessageId& id) -> std::optional<QRect> {
            if (auto it = rows_.find(id); it != rows_.end()) return it->second;
            return std::nullopt;
        };
        owner.open_thread = [this](const ids::MessageId& id) {
            log_.push_back("thread " + name(id));
        };
        owner.start_edit = [this](const message::Subject& s) {
            log_.push_back("edit " + name(s.id));
        };
        // Logged as "held" to tell it from the "unread" of the call: marking a message unread
        // makes both calls, and their order is checked.
        owner.marked_unread = [this](const message::Subject& s) {
            log_.push_back("held " + name(s.id));
        };
        owner.picker_closed = [this] { log_.push_back("picker closed"); };
        owner.server = "https://chat.tamsel.test";
        tools_ = new message::Tools(host_, std::move(calls), std::move(owner));
        window_.show();
        // The tests send real mouse events and check visibility, so none of them starts before the
        // window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // Two messages exist in this fixture, so whatever is not A is taken for B.
    std::string name(const ids::MessageId& id) const { return id == a_.id ? "A" : "B"; }

    QString id_text(const message::Subject& s) const {
        return QString::fromStdString(s.id.to_string());
    }

    // The centre of a toolbar button of the message, in the toolbar's coordinates.
    QPoint button(const message::Subject& s, const QString& name) {
        auto* bar = tools_->toolbar(s.id);
        // An expectation and not an assertion, since a fatal one cannot be used in a function that
        // returns a value. After a failure the point (0, 0) is returned.
        EXPECT_NE(bar, nullptr) << name.toStdString();
        if (!bar) return {};
        const auto* target = bar->hits().find(name + "-" + id_text(s));
        EXPECT_NE(target, nullptr) << name.toStdString();
        return target ? target->rect.center().toPoint() : QPoint();
    }
    void click_button(const message::Subject& s, const QString& name) {
        // The point is looked up anew for each click, because the toolbar may have been laid out
        // again since the last one. The message needs a toolbar at this moment, so a test hovers
        // its row first. The click is a full press and release, so it also closes a popover that
        // is open.
        const QPoint at = button(s, name);
        QTest::mouseClick(tools_->toolbar(s.id), Qt::LeftButton, {}, at);
    }
    // Clicks an element of the open popover by its id.
    void click_popover(const QString& id) {
        // The popover is fetched on each call, so after a click has replaced one card by another
        // the id is looked up in the new one. The assertions leave only this helper: the test
        // itself goes on and fails at its next check.
        auto* card = dynamic_cast<message::CardWidget*>(tools_->popover());
        ASSERT_NE(card, nullptr) << id.toStdString();
        const auto* target = card->hits().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(card, Qt::LeftButton, {}, target->rect.center().toPoint());
    }
    // Opens nothing: it builds the value that menu() should return when this menu of this message
    // is open. No open menu is std::nullopt.
    std::optional<std::pair<ids::MessageId, MenuKind>> open(const message::Subject& s,
                                                            MenuKind kind) {
        return std::make_pair(s.id, kind);
    }

    TempDir dir_;
    ScopedEnv config_;
    QWidget window_;
    QWidget* host_ = nullptr;
    message::Tools* tools_ = nullptr;
    message::Subject a_ = subject(1);
    message::Subject b_ = subject(2);
    std::map<ids::MessageId, message::Subject> subjects_;
    std::map<ids::MessageId, QRect> rows_;
    std::vector<std::string> log_;
};

TEST_F(MessageToolbar, ShowsOverTheHoveredRowAndStaysWithAnOpenMenu) {
    tools_->hover(a_.id);
    auto* bar = tools_->toolbar(a_.id);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // 14 px above the row, 16 px in from its right edge.
    EXPECT_EQ(bar->geometry().top(), 100 - 14);
    // QRect::right() is the last pixel inside, so a row 800 px wide from 0 has 799, and the
    // toolbar's last pixel has to be 783.
    EXPECT_EQ(bar->geometry().right(), 799 - 16);
    click_button(a_, "more");
    EXPECT_EQ(tools_->menu(), open(a_, MenuKind::Actions));
    ASSERT_NE(tools_->popover(), nullptr);
    EXPECT_EQ(tools_->popover()->objectName(), "popover-" + id_text(a_));
    // The card hangs from the toolbar's bottom right corner, 4 px below it.
    const auto* card = dynamic_cast<message::CardWidget*>(tools_->popover());
    // card() is given in the popover's own coordinates. Moving it by the widget's position makes
    // it comparable with the toolbar's geometry.
    const QRectF box = card->card().translated(card->pos());
    // A QRectF ends at its true edge while a QRect ends one pixel earlier, hence the 1: the
    // toolbar's 783 corresponds to 784 here. The line below adds the same 1 before the gap of 4.
    EXPECT_EQ(box.right(), bar->geometry().right() + 1);
    EXPECT_EQ(box.top(), bar->geometry().bottom() + 1 + 4);

    // An open menu holds its message's toolbar while the pointer is elsewhere, so for a time two
    // toolbars exist. When the pointer leaves the rows, B's goes and A's stays because of its
    // menu.
    tools_->hover(b_.id);
    EXPECT_NE(tools_->toolbar(a_.id), nullptr);
    EXPECT_NE(tools_->toolbar(b_.id), nullptr);
    tools_->hover(std::nullopt);
    EXPECT_NE(tools_->toolbar(a_.id), nullptr);
    EXPECT_EQ(tools_->toolbar(b_.id), nullptr);
    // The row scrolled out of view: the menu goes with it.
    rows_.erase(a_.id);
    // Erasing the row alone changes nothing on screen. place() asks for the row's rectangle again,
    // gets none and takes down the toolbar together with the menu.
    tools_->place();
    EXPECT_EQ(tools_->menu(), std::nullopt);
    EXPECT_EQ(tools_->toolbar(a_.id), nullptr);
}

TEST_F(MessageToolbar, PressesOutsideCloseBeforeTheClickLands) {
    tools_->hover(a_.id);
    click_button(a_, "more");
    ASSERT_EQ(tools_->menu(), open(a_, MenuKind::Actions));

    // "more" of B: the press closes A's menu, the click opens B's.
    tools_->hover(b_.id);
    // The toolbar and the point are taken before the press, so that press and release go to the
    // same widget at the same place whatever the press closes in between.
    auto* bar_b = tools_->toolbar(b_.id);
    const QPoint more_b = button(b_, "more");
    // Press and release are sent apart so that the state between them can be checked: A's menu has
    // to be gone before B's opens.
    QTest::mousePress(bar_b, Qt::LeftButton, {}, more_b);
    EXPECT_EQ(tools_->menu(), std::nullopt);
    QTest::mouseRelease(bar_b, Qt::LeftButton, {}, more_b);
    EXPECT_EQ(tools_->menu(), open(b_, MenuKind::Actions));

    // "react" of B with B's menu open: the picker of B.
    click_button(b_, "react");
    EXPECT_EQ(tools_->menu(), open(b_, MenuKind::Reactions));
    EXPECT_EQ(tools_->popover()->objectName(), "popover-" + id_text(b_));

    // "more" of B twice: each press closes, each click opens again, so it stays open.
    click_button(b_, "more");
    EXPECT_EQ(tools_->menu(), open(b_, MenuKind::Actions));
    // A QPointer turns null when its widget is deleted. A plain pointer could equal the address of
    // the new popover by chance and fail the comparison below.
    QPointer<QWidget> first = tools_->popover();
    click_button(b_, "more");
    EXPECT_EQ(tools_->menu(), open(b_, MenuKind::Actions));
    EXPECT_NE(tools_->popover(), first.data());

    // A press on the rows closes it.
    QTest::mouseClick(host_, Qt::LeftButton, {}, QPoint(100, 400));
    EXPECT_EQ(tools_->menu(), std::nullopt);
    EXPECT_EQ(tools_->popover(), nullptr);
    // Only the picker that the press on "more" closed counted as dismissed.
    EXPECT_EQ(log_, (std::vector<std::string>{"picker closed"}));
}

TEST_F(MessageToolbar, DeleteConfirmationCancelDeleteAndMore) {
    a_.own = a_.may_delete = true;
    // The changed copy has to go back into the map, which is where the toolbar reads the roles
    // from; without it there would be no delete entry to click.
    subjects_[a_.id] = a_;
    const QString id = id_text(a_);
    tools_->hover(a_.id);
    click_button(a_, "more");
    click_popover("menu-delete-" + id);
    // Choosing delete swaps the actions menu for the confirmation and calls nothing yet. The next
    // click finds its id in the new card.
    EXPECT_EQ(tools_->menu(), open(a_, MenuKind::ConfirmDelete));
    click_popover("delete-cancel-" + id);
    EXPECT_EQ(tools_->menu(), std::nullopt);
    EXPECT_TRUE(log_.empty());

    // "more" while the confirmation is open: the actions menu again, nothing deleted.
    click_button(a_, "more");
    click_popover("menu-delete-" + id);
    // The press closes the confirmation as any press outside does, and the click then opens the
    // actions menu. The empty log shows that closing it this way is not a confirmation.
    click_button(a_, "more");
    EXPECT_EQ(tools_->menu(), open(a_, MenuKind::Actions));
    EXPECT_TRUE(log_.empty());

    click_popover("menu-delete-" + id);
    click_popover("delete-confirm-" + id);
    EXPECT_EQ(tools_->menu(), std::nullopt);
    // One entry for three openings of the confirmation: the cancelled and the abandoned one left
    // no trace.
    EXPECT_EQ(log_, std::vector<std::string>{"delete A"});
}

TEST_F(MessageToolbar, MenuEntriesDoTheirWorkAndClose) {
    a_.own = true;
    a_.pinned = true;
    a_.text = "see *this*";
    subjects_[a_.id] = a_;
    const QString id = id_text(a_);
    struct Case {
        QString entry;
        std::vector<std::string> log;
        QString clipboard;
    };
    // An empty clipboard text means that the entry must not touch the clipboard. The link ends in
    // the message's sequence number, 41, and the copied text has lost its stars. The pin entry
    // unpins because the message is pinned already.
    const Case cases[] = {
        {"menu-reply", {"thread A"}, {}},
        {"menu-copy", {}, "see this"},
        {"menu-link",
         {},
         "https://chat.tamsel.test/m/" + QString::fromStdString(a_.channel.to_string()) + "/41"},
        {"menu-pin", {"unpin A"}, {}},
        {"menu-unread", {"unread 41", "held A"}, {}},
        {"menu-edit", {"edit A"}, {}},
    };
    tools_->hover(a_.id);
    for (const auto& c : cases) {
        log_.clear();
        // A known text is put in first, so that an entry which wrongly copied something, even an
        // empty text, would be noticed.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        click_button(a_, "more");
        click_popover(c.entry + "-" + id);
        EXPECT_EQ(tools_->menu(), std::nullopt) << c.entry.toStdString();
        EXPECT_EQ(log_, c.log) << c.entry.toStdString();
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  c.clipboard.isEmpty() ? QStringLiteral("before") : c.clipboard)
            << c.entry.toStdString();
    }
}

// A row lays out only the part of a long text that shows; "Copy text" copies all of it.
TEST_F(MessageToolbar, CopyingAHugeMessageCopiesAllOfIt) {
    std::string text;
    while (text.size() < (std::size_t{1} << 20)) text += "the plan needs one more review. ";
    // The repeated sentence has 32 characters, so 32768 copies reach the limit of 1048576 exactly.
    // The markup sits at the very end, where a copy that stopped early would miss it.
    text += "the *end*";
    a_.text = text;
    subjects_[a_.id] = a_;
    tools_->hover(a_.id);
    click_button(a_, "more");
    click_popover("menu-copy-" + id_text(a_));
    const QString copied = QGuiApplication::clipboard()->text();
    // Two stars are gone, so 1048585 bytes become 1048583 characters. Bytes and QString units can
    // be compared because the text is plain ASCII.
    EXPECT_EQ(copied.size(), static_cast<qsizetype>(text.size()) - 2);
    EXPECT_TRUE(copied.endsWith(QStringLiteral("review. the end")));
}

TEST_F(MessageToolbar, ButtonsReactReplyAndSave) {
    tools_->hover(a_.id);
    const auto quick = message::quick_reactions();
    ASSERT_EQ(quick.size(), 3u);
    click_button(a_, QString::fromStdString(quick[0]));
    click_button(a_, "reply");
    click_button(a_, "later");
    // After three quick reactions come react, reply and later, so the save button is at 5. The
    // toolbar is fetched again, since its buttons must reflect the state after saving.
    EXPECT_EQ(tools_->toolbar(a_.id)->buttons()[5].tooltip,
              QString::fromUtf8("Saved for later \u00B7 click to remove"));
    // The same button does both: the saved flag of the subject decides whether a click saves or
    // unsaves.
    click_button(a_, "later");
    EXPECT_EQ(tools_->toolbar(a_.id)->buttons()[5].tooltip, "Save for later");
    EXPECT_EQ(log_,
              (std::vector<std::string>{"react A " + quick[0], "thread A", "save A", "unsave A"}));
}

TEST_F(MessageToolbar, QuickReactionsFollowRecordedUses) {
    // The process keeps one record of uses for all tests: start from a single use of the first
    // default, which leaves the defaults in their order and makes the list be built afresh.
    tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p.emoji_uses.clear(); });
    tamsel::ui::emoji::record(tamsel::ui::emoji::kDefaultEmoji[0]);
    const auto fresh = message::quick_reactions();
    std::vector<std::string> defaults;
    for (std::size_t i = 0; i < 3; ++i) defaults.emplace_back(tamsel::ui::emoji::kDefaultEmoji[i]);
    EXPECT_EQ(fresh, defaults);
    // Used more often than any other: first in every toolbar from the next draw on.
    for (int i = 0; i < 3; ++i) tamsel::ui::emoji::record("\U0001F994");
    const auto after = message::quick_reactions();
    ASSERT_EQ(after.size(), 3u);
    // Three uses against the single one of the first default put the new emoji in front, and the
    // list still has three places.
    EXPECT_EQ(after[0], "\U0001F994");
    tools_->hover(a_.id);
    EXPECT_EQ(tools_->toolbar(a_.id)->buttons()[0].name, QString::fromUtf8("\U0001F994"));
}

TEST_F(MessageToolbar, ThePickerPopoverOpensEmptyAndClosesOnAPressOutside) {
    tools_->hover(a_.id);
    click_button(a_, "react");
    ASSERT_EQ(tools_->menu(), open(a_, MenuKind::Reactions));
    ASSERT_NE(tools_->popover(), nullptr);
    EXPECT_TRUE(tools_->popover()->isVisible());
    // The point is on the bare host below both rows, so the press does nothing but close the
    // picker.
    QTest::mouseClick(host_, Qt::LeftButton, {}, QPoint(100, 500));
    EXPECT_EQ(tools_->menu(), std::nullopt);
    // Closed from outside, the picker counts as dismissed: the focus goes back.
    EXPECT_EQ(log_, (std::vector<std::string>{"picker closed"}));
}

TEST_F(MessageToolbar, APickedEmojiReactsAndHandsBackTheFocus) {
    std::function<void(std::optional<std::string>)> pick;
    // The replacement picker keeps the callback it is given, so the test can pick an emoji without
    // a real picker. It has to be set before "react" is clicked, which is when it is called.
    tools_->set_picker([&](std::function<void(std::optional<std::string>)> done) {
        pick = std::move(done);
        return new QWidget;
    });
    tools_->hover(a_.id);
    click_button(a_, "react");
    ASSERT_TRUE(pick);
    pick("\U0001F389");
    EXPECT_EQ(tools_->menu(), std::nullopt);
    // The reaction is sent first and the focus is handed back after it. A pick therefore reports
    // the closing just as a press outside does.
    EXPECT_EQ(log_, (std::vector<std::string>{"react A \U0001F389", "picker closed"}));
}

}  // namespace

}  // namespace message_toolbar_test

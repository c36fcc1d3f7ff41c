/*
 * Drives a directory list with simulated keys and clicks against a running client, then checks its
 * selection, page, texts and the events it sends. The fixture waits until the client is connected
 * and has users and groups, then builds the list with a callback that appends each event to a
 * vector. Tests read requests such as opening a conversation or closing from the end of that
 * vector. One test opens the main window instead and works on the directory of its session, where
 * focus and the neighbouring pane matter too. Teardown destroys the list before it shuts down the
 * client the list was built on.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "app/app.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "ui/directory/directory_list.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/shell/main_window.hpp"

namespace directory_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace ev = tamsel::session::directory_event;
using namespace tamsel::ui::directory;
using tamsel::session::DirectoryEvent;

class Directory : public app_testing::AppTest {
  protected:
    void SetUp() override {
        app_testing::AppTest::SetUp();
        const auto session = stored("ana@tamsel.test");
        // The client sits in an optional so that it starts here, after the base SetUp has run, and
        // not when the fixture object is constructed.
        client_.emplace(tamsel_core::client::Client::start_with_cache(
            session.server, session.token, std::nullopt, app_testing::quick()));
        // Connecting and loading go on in the background, while the tests look up people and
        // groups at once. If the wait fails, the fatal assertion leaves SetUp and the test body is
        // skipped, but TearDown still runs, with list_ null.
        ASSERT_TRUE(app_testing::settle([&] {
            const auto store = client_->store();
            return client_->status() == tamsel_core::client::kConnected && store->me &&
                   !store->users.empty() && !store->groups.empty();
        }));
        list_ = std::make_unique<DirectoryList>(
            *client_, [this](DirectoryEvent e) { events_.push_back(std::move(e)); }, &keys_);
        // At this height every person's row fits, which TheFirstOpeningListsEveryone relies on.
        // The refresh test shrinks the same widget to make its rows scroll.
        list_->widget()->resize(1100, 700);
        list_->widget()->show();
        list_->focus_input();
    }
    // The order is the reverse of SetUp: the list goes first, then the client, then the base
    // fixture. Both steps cope with a SetUp that stopped early, since resetting a null pointer
    // does nothing and an empty optional is skipped.
    void TearDown() override {
        list_.reset();
        if (client_) client_->shutdown();
        app_testing::AppTest::TearDown();
    }

    // Gives a person's plain name, or a group's handle with "@" in front. An id that is not in the
    // store makes at() throw, which fails the test.
    std::string name_of(const DirectoryEntry& e) {
        const auto store = client_->store();
        if (const auto* p = std::get_if<entry::Person>(&e)) return store->users.at(p->id).name;
        return "@" + store->groups.at(std::get<entry::Group>(e).id).handle;
    }
    // Searches the users by exact name. A miss is recorded as a failure but does not stop the
    // test, which goes on with a default id.
    DirectoryEntry person(const std::string& name) {
        const auto store = client_->store();
        for (const auto& [id, u] : store->users)
            if (u.name == name) return entry::Person{id};
        ADD_FAILURE() << name;
        return entry::Person{};
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(list_->column()->input(), k, mods);
    }
    // Counts from the start of the test, because events_ is not cleared in between. The numbers
    // the tests expect are therefore running totals.
    int changed() const {
        int n = 0;
        for (const auto& e : events_) n += std::holds_alternative<ev::Changed>(e) ? 1 : 0;
        return n;
    }
    // Clicks the middle of a named target; its rectangle is used as a position within the page
    // widget. A missing target ends only this helper, and the calling test continues with its next
    // line.
    void click_page(const char* id) {
        const auto* target = list_->page()->targets().find(QString::fromUtf8(id));
        ASSERT_NE(target, nullptr) << id;
        QTest::mouseClick(list_->page(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }

    // Members are destroyed in reverse order of declaration, so the list goes before the events,
    // the key map and the client that its constructor was given.
    std::optional<tamsel_core::client::Client> client_;
    tamsel::ui::KeyMap keys_;
    std::vector<DirectoryEvent> events_;
    std::unique_ptr<DirectoryList> list_;
};

TEST_F(Directory, KeysStepAtTheEndsAndEscapeCloses) {
    const auto& picks = list_->picks();
    {
        const auto store = client_->store();
        // An empty query lists all users, the signed-in one included.
        ASSERT_EQ(picks.size(), store->users.size());
    }
    EXPECT_FALSE(list_->shows_page());
    key(Qt::Key_Up);  // nothing selected: the first row
    ASSERT_EQ(list_->selected(), picks.front());
    EXPECT_TRUE(list_->shows_page());
    key(Qt::Key_Up, Qt::ShiftModifier);  // the same entry again, announced again
    EXPECT_EQ(list_->selected(), picks.front());
    EXPECT_EQ(changed(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(list_->selected(), picks[1]);
    // Typing filters and keeps the selection, even when it no longer matches.
    const auto kept = *list_->selected();
    QTest::keyClicks(list_->column()->input(), "Greta");
    ASSERT_EQ(list_->picks().size(), 1u);
    EXPECT_EQ(name_of(list_->picks()[0]), "Greta Lind");
    EXPECT_EQ(list_->selected(), kept);
    // The third one came from the Down press above; typing five letters added none.
    EXPECT_EQ(changed(), 3);
    key(Qt::Key_Down);  // the selection is not in the ranking: the first row
    EXPECT_EQ(list_->selected(), list_->picks()[0]);
    key(Qt::Key_Escape);
    ASSERT_TRUE(std::holds_alternative<ev::Close>(events_.back()));
    EXPECT_EQ(list_->column()->input()->text(), QStringLiteral("Greta"));
    // Escape left the text in place, so these letters extend it to "Gretazzzz", which matches
    // nobody.
    QTest::keyClicks(list_->column()->input(), "zzzz");
    EXPECT_EQ(list_->column()->empty_text(), QString::fromUtf8(kNoOne));
}

TEST_F(Directory, TheFirstOpeningListsEveryone) {
    std::size_t people = 0;
    {
        const auto store = client_->store();
        people = store->users.size();
    }
    // The two Down presses below need a second row to land on.
    ASSERT_GT(people, 2u);
    auto* rows = list_->column()->rows();
    EXPECT_EQ(rows->count(), static_cast<int>(people));
    EXPECT_EQ(rows->placed().size(), people);  // the column is tall enough for them all
    // Down moves onto a row that is drawn.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    // With nothing selected, the first Down picks row 0 and the second moves to row 1.
    ASSERT_EQ(list_->selected(), list_->picks()[1]);
    EXPECT_FALSE(rows->row_rect(1).isEmpty());
}

TEST_F(Directory, ARefreshKeepsTheScrollPlaceAndTheSelection) {
    list_->widget()->resize(1100, 260);  // room for a few rows only
    auto* rows = list_->column()->rows();
    // The new size reaches the viewport through layout, so the height is waited for before
    // anything is scrolled.
    ASSERT_TRUE(app_testing::settle([&] { return rows->viewport()->height() < 200; }));
    // Row 3 is shown below, and there must be more rows than fit for scrolling to have an effect.
    ASSERT_GT(list_->picks().size(), 5u);
    rows->scroll_to(tamsel::ui::rows::ToRow{2, 10});
    const auto top = rows->scroll_top();
    ASSERT_GT(top, 0);
    const DirectoryEntry at_top = list_->picks()[static_cast<std::size_t>(rows->visible().first)];
    // The scroll position was read before this call, so the later comparison covers both steps:
    // neither showing row 3 nor refreshing may move the rows.
    list_->show(list_->picks()[3]);
    const auto selected = *list_->selected();
    list_->refresh();
    EXPECT_EQ(rows->scroll_top(), top);
    EXPECT_EQ(list_->picks()[static_cast<std::size_t>(rows->visible().first)], at_top);
    EXPECT_EQ(list_->selected(), selected);
    // A query still starts at the top.
    QTest::keyClicks(list_->column()->input(), "a");
    EXPECT_EQ(rows->scroll_top(), 0);
}

TEST_F(Directory, InTheWindowItHasTheKeysAndEscapeClosesIt) {
    auto& g = tamsel::app::global();
    // The window takes its bindings from the global key map, not from the fixture's keys_, so the
    // map is filled before the window opens.
    g.keys = std::make_shared<tamsel::ui::KeyMap>();
    g.keys->bind(tamsel::ui::window_bindings());
    auto* window = dynamic_cast<tamsel::ui::shell::MainWindow*>(
        tamsel::ui::shell::open_main_window(*client_, tamsel::app::view_factory()));
    ASSERT_NE(window, nullptr);
    // Qt gives keyboard focus only to widgets of the active window, so without this hasFocus()
    // would stay false.
    QApplication::setActiveWindow(window);
    auto& session = window->session();
    // Something must be current first, or the Empty pane expected below could merely mean that
    // nothing had been opened yet.
    ASSERT_TRUE(app_testing::settle([&] { return session.current.has_value(); }));
    session.show_directory();
    auto* directory = dynamic_cast<DirectoryList*>(session.directory.get());
    ASSERT_NE(directory, nullptr);
    QLineEdit* input = directory->column()->input();
    EXPECT_TRUE(app_testing::settle([&] { return input->hasFocus(); }));
    // Groups that match nothing: no page, and still no conversation beside the column.
    QTest::keyClicks(QApplication::focusWidget(), "zzzz");
    directory->click_tab(DirectoryTab::Groups);
    ASSERT_FALSE(directory->shows_page());
    EXPECT_TRUE(
        app_testing::settle([&] { return window->pane() == tamsel::ui::shell::Pane::Empty; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(app_testing::settle([&] { return !session.directory_shown; }));
    // Shown again: the keys are the directory's, and Escape closes it again.
    session.show_directory();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->pane(), tamsel::ui::shell::Pane::Empty);
    EXPECT_TRUE(input->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), "q");
    // The same input widget is used for both showings: "zzzz" survived the closing, and "q" is
    // added to it.
    EXPECT_EQ(input->text(), QStringLiteral("zzzzq"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(app_testing::settle([&] { return !session.directory_shown; }));
    // The window was opened on the fixture's client, so it goes before TearDown shuts that down.
    // Resetting the global key map keeps these bindings out of later tests.
    delete window;
    g.keys.reset();
}

TEST_F(Directory, TabSwitchSelectsTheFirstEntryOrClears) {
    // The arrow keys and Escape work in other tests without bindings, but here Tab gets its own.
    // Both chords name the same action; with two tabs, either one leads to the other tab.
    keys_.bind("tab", "directory::SwitchTab", "Directory");
    keys_.bind("shift-tab", "directory::SwitchTab", "Directory");
    QTest::keyClicks(list_->column()->input(), "@de");
    key(Qt::Key_Tab);
    EXPECT_EQ(list_->tab(), DirectoryTab::Groups);
    ASSERT_TRUE(list_->selected());
    EXPECT_EQ(name_of(*list_->selected()), "@design");
    EXPECT_NE(list_->column()->targets().find(QStringLiteral("new-group")), nullptr);
    EXPECT_EQ(list_->column()->targets().find(QStringLiteral("invite-people")), nullptr);
    // A changed query alone keeps the selection, so the test goes to People and back: it is the
    // switch to a tab without matches that clears it.
    list_->column()->input()->setText(QStringLiteral("nothing like it"));
    key(Qt::Key_Tab, Qt::ShiftModifier);
    key(Qt::Key_Tab);
    EXPECT_EQ(list_->tab(), DirectoryTab::Groups);
    EXPECT_FALSE(list_->selected());
    EXPECT_EQ(list_->column()->empty_text(), QString::fromUtf8(kNoGroup));
    // A click on the tab shown does nothing; on the other one it switches.
    list_->click_tab(DirectoryTab::Groups);
    EXPECT_EQ(list_->tab(), DirectoryTab::Groups);
    // With the old query gone, the People tab has rows again, and the switch can select the first.
    list_->column()->input()->clear();
    list_->click_tab(DirectoryTab::People);
    EXPECT_EQ(list_->tab(), DirectoryTab::People);
    EXPECT_EQ(list_->selected(), list_->picks().front());
}

TEST_F(Directory, PersonPageButtons) {
    list_->show(person("Ben Okafor"));
    click_page("dir-message");
    click_page("dir-huddle");
    const auto ben = std::get<entry::Person>(person("Ben Okafor")).id;
    ASSERT_GE(events_.size(), 3u);
    // The two clicks are read from the end, since show() may have put events of its own before
    // them. A message takes a list of people, a huddle a single id.
    EXPECT_EQ(events_[events_.size() - 2], DirectoryEvent(ev::OpenWith{{ben}}));
    EXPECT_EQ(events_.back(), DirectoryEvent(ev::HuddleWith{ben}));
    const auto& lines = list_->page()->lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        // The characters U+2068 and U+2069 isolate the status text, so that right-to-left text in
        // it cannot reorder the rest of the line. Expected strings have to include them.
        return line.startsWith(QStringLiteral("\u2068In a meeting\u2069"));
    }));

    // The own page: "(you)", a Message button and no Huddle.
    list_->show(person("Ana Alves"));
    EXPECT_EQ(list_->page()->lines().front(), QStringLiteral("\u2068Ana Alves\u2069 (you)"));
    EXPECT_NE(list_->page()->targets().find(QStringLiteral("dir-message")), nullptr);
    EXPECT_EQ(list_->page()->targets().find(QStringLiteral("dir-huddle")), nullptr);
    // A zone that names no zone: no local time.
    list_->show(person("Hiro Sato"));
    for (const auto& line : list_->page()->lines())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Local time"))) << line.toStdString();
}

TEST_F(Directory, MessageIsBusyWhileItsConversationOpens) {
    list_->show(person("Ben Okafor"));
    const auto ben = std::get<entry::Person>(person("Ben Okafor")).id;
    // Reads the button's state from its tooltip. A missing button gives an empty string, which
    // matches neither expected label.
    const auto label = [&] {
        const auto* target = list_->page()->targets().find(QStringLiteral("dir-message"));
        return target ? target->tooltip : QString();
    };
    EXPECT_EQ(label(), QStringLiteral("Message"));
    // Busy belongs to a set of people, not to the page as a whole: the button changes because this
    // set is exactly the person shown.
    list_->opening(std::vector<ids::UserId>{ben});
    EXPECT_EQ(label(), QStringLiteral("Opening…"));
    const auto opens = [&] {
        return std::count_if(events_.begin(), events_.end(), [](const DirectoryEvent& e) {
            return std::holds_alternative<ev::OpenWith>(e);
        });
    };
    const auto before = opens();
    click_page("dir-message");
    EXPECT_EQ(opens(), before) << "a click while it opens asks nothing more";
    // Another person's page is not busy.
    list_->show(person("Hiro Sato"));
    EXPECT_EQ(label(), QStringLiteral("Message"));
    list_->show(person("Ben Okafor"));
    // An empty optional ends the busy state, and the next click sends one request again.
    list_->opening(std::nullopt);
    EXPECT_EQ(label(), QStringLiteral("Message"));
    click_page("dir-message");
    ASSERT_EQ(opens(), before + 1);
    EXPECT_EQ(events_.back(), DirectoryEvent(ev::OpenWith{{ben}}));
}

TEST_F(Directory, GroupPageButtonsAndMembers) {
    // A copy, so that the members stay usable after the store handle is released at the end of the
    // block.
    model::UserGroup design;
    {
        const auto store = client_->store();
        for (const auto& [id, g] : store->groups)
            if (g.handle == "design") design = g;
    }
    ASSERT_FALSE(design.members.empty());
    list_->show(entry::Group{design.id});
    EXPECT_EQ(list_->tab(), DirectoryTab::Groups);
    click_page("group-message");
    click_page("group-edit");
    std::vector<ids::UserId> others;
    // A message to the group leaves out the signed-in user. The vectors are compared in order, so
    // the event must also keep the group's member order.
    const auto me = client_->store()->me_id();
    for (const auto& m : design.members)
        if (m != *me) others.push_back(m);
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_[events_.size() - 2], DirectoryEvent(ev::OpenWith{others}));
    EXPECT_EQ(events_.back(), DirectoryEvent(ev::EditGroup{design.id}));
    // A member row shows that person on the People tab.
    click_page("group-member1");
    EXPECT_EQ(list_->tab(), DirectoryTab::People);
    EXPECT_EQ(list_->selected(), DirectoryEntry(entry::Person{design.members[1]}));
}

}  // namespace
}  // namespace directory_test

// The search view over the real engine and the development server: the debounce, clearing and
// searching, paging per scope, failures, stale pages, Enter, the completion keys, clicks on
// rows and thumbnails, and recent searches written to the preferences file.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

#include "app/prefs.hpp"
#include "app_fixture.hpp"
#include "testing/stub_views.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/search/body.hpp"
#include "ui/search/format.hpp"
#include "ui/search/panel.hpp"
#include "ui/search/recent.hpp"
#include "ui/search/search_view.hpp"
#include "ui/spawn.hpp"

namespace search_view_test {
namespace {

namespace ev = tamsel::session::search_event;
using namespace tamsel::ui::search;
using tamsel::session::SearchEvent;
using tamsel_core::client::Client;
using tamsel_core::client::Outcome;
using namespace std::chrono_literals;

// Asks the client itself, past the view, so the view's own state stays as it was. The client and
// the text come by value because the coroutine's frame must own them: a reference could dangle
// once it suspends.
boost::asio::awaitable<Outcome<Results>> direct_search(Client client, std::string text) {
    co_return co_await client.search(text, Scope::Messages, Sort::Best, 0, 1, 0);
}

// Tests call start() first, since until then client_ and view_ are empty. The view works on
// client_, media_ and keys_ of this fixture and reports into events_, so it has to go before them.
class SearchViewTest : public app_testing::AppTest {
  protected:
    // The port is set to 0 whatever the caller passed, so the system picks a free one. A failed
    // ASSERT in here returns from start() only, not from the test that called it.
    void start(tamsel_devserver::Config config = {}) {
        config.port = 0;
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored("ana@tamsel.test");
        client_.emplace(Client::start_with_cache(session.server, session.token, std::nullopt,
                                                 app_testing::quick()));
        // Being connected is not enough: the tests look up channels and complete names, so the
        // user, the people and the channels must be in the store too.
        ASSERT_TRUE(app_testing::settle([&] {
            const auto store = client_->store();
            return client_->status() == tamsel_core::client::kConnected && store->me &&
                   !store->users.empty() && !store->channels.empty();
        }));
        Options options;
        // The view gets a pointer, not a copy, so keys bound after start() still count, as the
        // completion test does.
        options.keys = &keys_;
        view_ = std::make_unique<SearchView>(
            *client_, media_, [this](SearchEvent e) { events_.push_back(std::move(e)); },
            std::move(options));
        view_->widget()->resize(kPanelWidth, 700);
        // Shown on purpose: on a hidden widget the suggestions get no menu and take no keys.
        view_->widget()->show();
        view_->focus(false);
    }
    void SetUp() override { app_testing::AppTest::SetUp(); }
    void TearDown() override {
        // The view goes first because it uses the client, which is shut down next. The check
        // covers a start() that never ran. Recent searches are written off this thread, so the
        // writes must end before the base fixture cleans up.
        view_.reset();
        if (client_) client_->shutdown();
        wait_for_recent_writes();
        app_testing::AppTest::TearDown();
    }

    QLineEdit* input() { return view_->input(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(input(), k, mods);
    }
    // The debounce counts as busy. Without it, a test that has just typed would look settled
    // before its request was even sent.
    bool idle() { return !view_->searching() && !view_->paging() && !view_->debouncing(); }
    bool settled() {
        return app_testing::settle([&] { return idle(); });
    }
    std::size_t opens() const {
        std::size_t n = 0;
        for (const auto& e : events_) n += std::holds_alternative<ev::Open>(e) ? 1 : 0;
        return n;
    }
    // Clicks the centre of a target the body has laid out, in the coordinates of the list's
    // viewport. An unknown id fails the test, but only this helper returns early.
    void click_row(const QString& id) {
        const auto* target = view_->body()->targets().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(view_->list()->viewport(), Qt::LeftButton, {},
                          target->rect.center().toPoint());
    }
    void click_panel(const QString& id) {
        const auto* target = view_->panel()->targets().find(id);
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(view_->panel(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }

    tamsel::session::NullMedia media_;
    tamsel::ui::KeyMap keys_;
    std::optional<Client> client_;
    std::vector<SearchEvent> events_;
    std::unique_ptr<SearchView> view_;
};

TEST_F(SearchViewTest, TypingSendsOneRequestAfterTheLastKey) {
    start();
    // Three key presses make three edits, yet one request follows: each edit starts the wait
    // again, and only the final text "des" is sent.
    QTest::keyClicks(input(), "des");
    EXPECT_TRUE(view_->debouncing());
    EXPECT_EQ(view_->requests(), 0u);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view_->requests(), 1u);
    ASSERT_TRUE(view_->last_sent());
    EXPECT_EQ(view_->last_sent()->what, (Searched{"des", Scope::Messages, Sort::Best}));
    EXPECT_EQ(view_->last_sent()->offset, 0u);
    EXPECT_EQ(view_->last_sent()->utc_offset, utc_offset_minutes());
    // The same text again asks nothing.
    view_->search_now();
    EXPECT_EQ(view_->requests(), 1u);
}

TEST_F(SearchViewTest, BlankClearsInMessagesAndSearchesInFiles) {
    start();
    // set_query skips the debounce, so the request count can be read straight after it. Blank text
    // in Messages sends nothing, but still counts as the last search.
    view_->set_query("   ", std::nullopt);
    EXPECT_EQ(view_->requests(), 0u);
    EXPECT_TRUE(view_->last());
    EXPECT_EQ(view_->body()->shows(), Shows::Tips);
    // An in: filter alone is searched but still shows the tips.
    view_->set_query("in:#general ", std::nullopt);
    EXPECT_EQ(view_->requests(), 1u);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view_->body()->shows(), Shows::Tips);
    // Clearing in Messages sends nothing, so the count stays at 1. The switch to Files then sends
    // the empty text, which makes it 2.
    view_->set_query("", std::nullopt);
    view_->set_scope(Scope::Files);
    EXPECT_EQ(view_->requests(), 2u);
    EXPECT_EQ(view_->last_sent()->what.text, "");
    ASSERT_TRUE(settled());
    ASSERT_GT(view_->results().files.size(), 0u);
    EXPECT_EQ(view_->body()->shows(), Shows::Rows);
    // Back and forth searches again each time, even for the same text.
    view_->set_scope(Scope::Messages);
    view_->set_scope(Scope::Files);
    // Going to Messages with blank text only clears, and coming back to Files asks once more: 2
    // becomes 3, not 4.
    EXPECT_EQ(view_->requests(), 3u);
    // Nothing of that kind: not "No files yet", which only an empty query says.
    view_->set_query("type:pdf in:#general ", std::nullopt);
    ASSERT_TRUE(settled());
    EXPECT_EQ(view_->body()->shows(), Shows::Empty);
    EXPECT_EQ(view_->body()->lines().front().text, QStringLiteral("No files match"));
}

TEST_F(SearchViewTest, PagesAskForTheRowsOfTheirScope) {
    start();
    view_->set_query("the", std::nullopt);
    ASSERT_TRUE(settled());
    // A full first page is 30 rows, and the offsets below build on that number.
    ASSERT_EQ(view_->results().messages.size(), 30u);
    ASSERT_TRUE(view_->results().has_more);
    const auto counted = view_->results().message_count;
    // Down to row 25 of 30: the next page, asked from the 30 held.
    for (int i = 0; i < 26; ++i) key(Qt::Key_Down);
    // The first Down selects row 0, so 26 presses end on row 25. That is near enough to the end of
    // the 30 rows to ask for more.
    EXPECT_EQ(view_->selected(), 25u);
    ASSERT_TRUE(view_->last_sent());
    EXPECT_EQ(view_->last_sent()->offset, 30u);
    ASSERT_TRUE(settled());
    EXPECT_GT(view_->results().messages.size(), 30u);
    // The total belongs to the search, not to the page, so adding rows must leave it alone.
    EXPECT_EQ(view_->results().message_count, counted);
    // Moving the selection opens the row it lands on, so 26 presses give 26 Open events. The page
    // that arrived added none.
    EXPECT_EQ(opens(), 26u);
    // The Files scope pages from its own rows, not from both lists.
    view_->set_scope(Scope::Files);
    ASSERT_TRUE(settled());
    view_->load_more();
    // Whether the files fill more than one page depends on the seeded data, so the offset is
    // checked only if a page was really asked for. It is compared before settling, since the
    // answer may add rows.
    if (view_->paging()) {
        EXPECT_EQ(view_->last_sent()->offset, view_->results().files.size());
        EXPECT_TRUE(settled());
    }
}

TEST_F(SearchViewTest, AFailureKeepsTheResultsAndForgetsEnter) {
    start();
    view_->set_query("build", std::nullopt);
    ASSERT_TRUE(settled());
    const auto held = view_->results().messages.size();
    ASSERT_GT(held, 0u);
    stop_server();
    // Wait until the client has noticed the loss, so that the next search is made while it is not
    // connected.
    ASSERT_TRUE(
        app_testing::settle([&] { return client_->status() != tamsel_core::client::kConnected; }));
    QTest::keyClicks(input(), "s");
    key(Qt::Key_Return);  // flushes the wait; the first result is to open when it arrives
    EXPECT_TRUE(view_->opens_first());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(view_->failed());
    // The old rows are still held, although the body shows the failure in their place.
    EXPECT_EQ(view_->results().messages.size(), held);
    EXPECT_FALSE(view_->opens_first());
    EXPECT_EQ(view_->body()->shows(), Shows::Failed);
    EXPECT_EQ(opens(), 0u);
    // The same text is tried again, also by Enter, which opens nothing.
    const auto before = view_->requests();
    // Normally the same text asks nothing again. After a failure it must, or the user could not
    // retry without editing the query.
    view_->search_now();
    EXPECT_EQ(view_->requests(), before + 1);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view_->failed());
    key(Qt::Key_Return);
    EXPECT_EQ(view_->requests(), before + 2);
    // Enter on a failed search is only a retry. If it also remembered to open the first result, a
    // later success would move the user unasked.
    EXPECT_FALSE(view_->opens_first());
    ASSERT_TRUE(settled());
    EXPECT_EQ(opens(), 0u);
}

TEST_F(SearchViewTest, APageForAnEarlierSearchIsDropped) {
    tamsel_devserver::Config config;
    // The delay keeps the page on its way long enough for the query to be cleared before the
    // answer comes.
    config.delays["search"] = 150ms;
    start(config);
    view_->set_query("the", std::nullopt);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view_->results().has_more);
    view_->load_more();
    ASSERT_TRUE(view_->paging());
    view_->set_query("", std::nullopt);  // clears, and the page is no longer wanted
    EXPECT_FALSE(view_->paging());
    // A request sent after the page is answered after it.
    bool answered = false;
    // This second search acts as a marker. Once it is answered, the page's answer has come as
    // well, so the empty results below are not just a matter of checking too early.
    tamsel::ui::spawn(view_->widget(), *client_, direct_search(*client_, "the"),
                      [&](Outcome<Results>) { answered = true; });
    ASSERT_TRUE(app_testing::settle([&] { return answered; }));
    // Delivers what is still queued on this thread, so a late page would have had its chance to
    // add rows.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view_->results().messages.empty());
    EXPECT_FALSE(view_->results().has_more);
}

TEST_F(SearchViewTest, EnterOpensTheFirstResultOnceThenCloses) {
    start();
    QTest::keyClicks(input(), "review");
    // Enter during the debounce sends the search at once and remembers to open its first result
    // when it arrives.
    key(Qt::Key_Return);
    key(Qt::Key_Return);  // again before the answer: nothing more
    EXPECT_TRUE(view_->searching());
    ASSERT_TRUE(settled());
    ASSERT_EQ(opens(), 1u);
    EXPECT_EQ(view_->selected(), 0u);
    // A reference into events_, good only until the vector is changed or cleared further down.
    const auto& open = std::get<ev::Open>(events_.front());
    const auto& first = view_->results().messages.front();
    const auto& target = std::get<tamsel::session::HomeTarget::Message>(open.target.target);
    EXPECT_EQ(target.channel, first.channel);
    EXPECT_EQ(target.seq, first.seq);
    EXPECT_EQ(target.in_thread, first.thread_root.has_value());
    // The first result is already open, so this Enter closes the search instead of opening it a
    // second time.
    key(Qt::Key_Return);
    EXPECT_TRUE(std::holds_alternative<ev::Close>(events_.back()));
    // Escape without suggestions closes too.
    events_.clear();
    key(Qt::Key_Escape);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Close>(events_.back()));
}

TEST_F(SearchViewTest, CompletionKeysAcceptOrSwitchTheScope) {
    start();
    keys_.bind("tab", "search::Complete", "Search");
    keys_.bind("shift-tab", "search::CompleteBack", "Search");
    QTest::keyClicks(input(), "from:");
    ASSERT_FALSE(view_->suggestions().empty());
    EXPECT_NE(view_->menu(), nullptr);
    key(Qt::Key_Down);
    EXPECT_EQ(view_->suggestion_index(), 1u);
    // Copied before Tab is pressed, because accepting a suggestion empties the list it comes from.
    const std::string chosen = view_->suggestions()[1].suggestion.text;
    key(Qt::Key_Tab);
    // The suggestion replaces the typed "from:", and the space after it ends the token, which is
    // why no new suggestions follow.
    EXPECT_EQ(view_->query(), chosen + " ");
    EXPECT_TRUE(view_->suggestions().empty());
    EXPECT_EQ(view_->scope(), Scope::Messages);
    key(Qt::Key_Tab);  // no suggestions: the other scope
    EXPECT_EQ(view_->scope(), Scope::Files);
    // With two scopes, forward and back both lead to the other one. Qt reports Shift+Tab as
    // Backtab, and it must match the "shift-tab" binding.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(view_->scope(), Scope::Messages);
    // Escape closes the list for this token; another letter brings it back.
    QTest::keyClicks(input(), "in:");
    ASSERT_FALSE(view_->suggestions().empty());
    key(Qt::Key_Escape);
    EXPECT_TRUE(view_->suggestions().empty());
    // Only the token being typed is remembered, not the whole query, so "in:g" no longer matches
    // it and the list returns.
    EXPECT_EQ(view_->dismissed(), "in:");
    EXPECT_TRUE(events_.empty() || !std::holds_alternative<ev::Close>(events_.back()));
    QTest::keyClicks(input(), "g");
    EXPECT_FALSE(view_->suggestions().empty());
    ASSERT_TRUE(settled());
}

TEST_F(SearchViewTest, SuggestionsMadeWhileHiddenTakeNoKeys) {
    start();
    // Hidden before the query is set, so the suggestions are computed but no menu is made for
    // them.
    view_->widget()->hide();
    view_->set_query("review from:", std::nullopt);
    ASSERT_FALSE(view_->suggestions().empty());
    ASSERT_EQ(view_->menu(), nullptr);
    ASSERT_TRUE(settled());
    // Calls the view's key handler directly, and its result tells whether the key was taken.
    const auto press = [&](Qt::Key k) {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        return view_->on_key(event);
    };
    // Down and Enter go to the results, as without suggestions.
    EXPECT_TRUE(press(Qt::Key_Down));
    // The index did not move and, below, the query is unchanged, so neither key reached the
    // suggestions.
    EXPECT_EQ(view_->suggestion_index(), 0u);
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_EQ(view_->query(), "review from:");
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_TRUE(std::holds_alternative<ev::Close>(events_.back()));
    EXPECT_FALSE(view_->suggestions().empty()) << "nothing was dismissed";
}

TEST_F(SearchViewTest, RowsOpenAndThumbnailsPreview) {
    start();
    // The second argument picks the scope: 1 is Files, 0 is Messages, and nullopt keeps the
    // current one.
    view_->set_query("", 1);
    ASSERT_TRUE(settled());
    ASSERT_GT(view_->results().files.size(), 0u);
    // The results arrive before the rows have their click targets, so wait for the thumbnail's own
    // target.
    ASSERT_TRUE(app_testing::settle(
        [&] { return view_->body()->targets().find(QStringLiteral("file-thumb0")); }));
    click_row(QStringLiteral("file-thumb0"));
    // Exactly one event: the thumbnail lies inside the row, and its click must not open the row as
    // well.
    ASSERT_EQ(events_.size(), 1u);
    const auto* preview = std::get_if<ev::PreviewFile>(&events_.back());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->file.id, view_->results().files[0].file.id);
    EXPECT_EQ(view_->selected(), 0u);
    // Ctrl+Y previews the selected row, here the one the click on the thumbnail selected.
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_TRUE(std::holds_alternative<ev::PreviewFile>(events_.back()));
    EXPECT_EQ(events_.size(), 2u);
    click_row(QStringLiteral("search-file0"));
    EXPECT_TRUE(std::holds_alternative<ev::Open>(events_.back()));
    // A file kind's chip puts its filter in and searches.
    click_panel(QStringLiteral("kind-image"));
    EXPECT_EQ(view_->query(), "type:image ");
    click_panel(QStringLiteral("kind-all"));
    EXPECT_EQ(view_->query(), "");
    ASSERT_TRUE(settled());
}

TEST_F(SearchViewTest, AResultFromAChannelOneIsNotInNamesTheChannel) {
    start();
    tamsel_proto::ids::ChannelId random;
    {
        // The braces end the hold on the store before the client is asked to send.
        const auto store = client_->store();
        for (const auto& state : store->channels)
            if (state.channel.name == "random") random = state.channel.id;
    }
    // Sent while still a member. The test leaves the channel only after this.
    client_->send_inner(random, "quokka sighting by the lake", std::nullopt, false, {});
    // An unconfirmed entry exists only on this side. The search runs on the server, so wait until
    // the server has taken the message.
    ASSERT_TRUE(app_testing::settle([&] {
        const auto store = client_->store();
        const auto w = store->windows.find(random);
        if (w == store->windows.end()) return false;
        for (const auto& e : w->second.entries)
            if (e.confirmed() && e.message().text == "quokka sighting by the lake") return true;
        return false;
    }));
    bool left = false;
    tamsel::ui::spawn(view_->widget(), *client_, client_->leave_channel(random),
                      [&](Outcome<std::monostate> r) { left = r.ok(); });
    // The answer and the store's change are separate steps, and the search must start after both.
    ASSERT_TRUE(
        app_testing::settle([&] { return left && !client_->store()->channels.contains(random); }));

    view_->set_query("quokka", 0);
    ASSERT_TRUE(settled());
    ASSERT_EQ(view_->results().messages.size(), 1u);
    // The channel is no longer in the store, so its name may come later than the results. Wait for
    // the row to show it.
    ASSERT_TRUE(app_testing::settle([&] {
        const auto& rows = view_->body()->messages();
        return !rows.empty() && rows[0].place == "#random";
    }));
    ASSERT_TRUE(view_->outside().contains(random));
    EXPECT_EQ(view_->outside().at(random).topic, "Anything goes");
}

TEST_F(SearchViewTest, RecentSearchesReachThePreferencesFile) {
    // The preferences are the process's: what earlier tests opened is in them.
    tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p.recent_searches.clear(); });
    start();
    // The third text is "build" again with a space. It is trimmed and moved to the front, not
    // added, so the list is build, review and not three entries.
    for (const char* q : {"build", "review", "build "}) {
        view_->set_query(q, 0);
        ASSERT_TRUE(settled());
        // open(0) needs a row to open, and it is the opening that records the search.
        ASSERT_GT(view_->row_count(), 0u) << q;
        view_->open(0);
    }
    EXPECT_EQ(tamsel::prefs::get().recent_searches, (std::vector<std::string>{"build", "review"}));
    // Written off the UI thread; the file catches up.
    wait_for_recent_writes();
    std::ifstream file(tamsel::prefs::path());
    std::stringstream bytes;
    bytes << file.rdbuf();
    const auto parsed = tamsel::prefs::parse(bytes.str());
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().recent_searches, (std::vector<std::string>{"build", "review"}));
    // The tips list them, and a click searches that text again.
    view_->set_query("", 0);
    ASSERT_EQ(view_->body()->shows(), Shows::Tips);
    ASSERT_TRUE(app_testing::settle(
        [&] { return view_->body()->targets().find(QStringLiteral("recent-search1")); }));
    // The ids count from 0, so recent-search1 is the second entry, review. The click puts it in
    // with a space after it, which ends the token.
    click_row(QStringLiteral("recent-search1"));
    EXPECT_EQ(view_->query(), "review ");
}

}  // namespace
}  // namespace search_view_test

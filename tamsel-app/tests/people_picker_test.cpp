/*
 * Checks the people picker in two ways: alone, with its engine calls answered by hand, and over a
 * real client connected to the development server. In the first half a fixture stores the
 * callbacks the picker passes out, so a test decides when and how a request ends and can look at
 * the state in between. In the second half requests travel to the server, and the tests wait for
 * the picker to stop being busy. Both halves drive it mostly by keys sent to its input field and
 * judge it by its rows, picks, footer text and the events it reports.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QTest>

#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "session/session.hpp"
#include "ui/people/people_picker.hpp"
#include "ui/rows/row_list.hpp"

namespace people_picker_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace rpc = tamsel_proto::rpc;
namespace ov = tamsel::ui::overlay;
using namespace tamsel::ui::people;
using tamsel_core::client::ClientError;

// The number sits in the last byte and the first is fixed, so `uid(3)` is 2, fourteen zeros, 3.
// Even `uid(0)` is therefore not the all-zero id.
ids::UserId uid(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 2;
    b[15] = n;
    return ids::UserId(b);
}

// The first byte differs from the one in `uid()`, so the channel shares its bytes with no person
// here.
ids::ChannelId design() {
    ids::UuidBytes b{};
    b[0] = 3;
    return ids::ChannelId(b);
}

// Me (0) and eleven others, named so that their name bytes order them by number.
std::unordered_map<ids::UserId, model::User> people() {
    // Number 11 becomes "Person L" with the handle "pl". The handles let a two-letter query narrow
    // the list to one person, which later tests rely on.
    std::unordered_map<ids::UserId, model::User> out;
    for (std::uint8_t n = 0; n < 12; ++n) {
        model::User u;
        u.id = uid(n);
        u.name = std::string("Person ") + static_cast<char>('A' + n);
        u.handle = std::string("p") + static_cast<char>('a' + n);
        out[u.id] = u;
    }
    return out;
}

// A picker whose engine calls the test answers.
struct Fixture {
    std::unordered_map<ids::UserId, model::User> users = people();
    // Empty until the picker asks for members, and calling it before then would throw.
    // `answer_add` works the same way and is replaced by each new request.
    std::function<void(Services::Members)> answer_members;
    std::function<void(Services::Added)> answer_add;
    // Holds one entry per add request, so its size tells whether a second confirm was really sent.
    std::vector<std::vector<ids::UserId>> adds;
    std::vector<ov::OverlayEvent> events;
    // Declared last so that it is destroyed first: its services and event handler point back into
    // this fixture.
    std::unique_ptr<PeoplePicker> picker;

    // The lambdas below capture `this`, so a fixture must stay where it was built and not be
    // copied or moved.
    explicit Fixture(ov::OverlayKind kind = ov::kind::NewMessage{}) {
        Services s;
        // Person 0 is passed as the one using the picker, which is why the lists in these tests
        // begin with person 1.
        s.read = [this](const std::function<void(const Directory&)>& look) {
            look(Directory{users, uid(0)});
        };
        s.title = [](const ids::ChannelId&) { return std::string("#design"); };
        s.members = [this](QObject*, ids::ChannelId, std::function<void(Services::Members)> done) {
            answer_members = std::move(done);
        };
        s.add = [this](QObject*, ids::ChannelId, std::vector<ids::UserId> who,
                       std::function<void(Services::Added)> done) {
            adds.push_back(std::move(who));
            answer_add = std::move(done);
        };
        picker = std::make_unique<PeoplePicker>(
            std::move(kind), std::move(s),
            [this](ov::OverlayEvent e) { events.push_back(std::move(e)); });
        picker->show();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(picker->input(), k, mods);
    }
    void type(const char* text) { QTest::keyClicks(picker->input(), text); }
    // Enter with an empty query and people picked confirms; the first row is picked directly.
    void pick_first(int times) {
        // A picked person leaves the list and the next one moves up to row 0, so `pick_first(2)`
        // picks `uid(1)` and then `uid(2)`.
        for (int i = 0; i < times; ++i) picker->pick(0);
    }
    std::vector<std::string> row_names() const {
        std::vector<std::string> out;
        for (const auto& r : picker->rows()) out.push_back(r.user.name);
        return out;
    }
    void click(const QString& id) {
        const auto* target = picker->targets().find(id);
        // A failed assertion here returns from this helper only; the calling test carries on
        // without the click.
        ASSERT_NE(target, nullptr) << id.toStdString();
        QTest::mouseClick(picker.get(), Qt::LeftButton, {}, target->rect.center().toPoint());
    }
    // The people the one OpenWith event names, in order; empty without one.
    std::vector<ids::UserId> opened() const {
        for (const auto& e : events)
            if (const auto* with = std::get_if<ov::event::OpenWith>(&e)) return with->users;
        return {};
    }
};

TEST(PeoplePicker, StartsWithEveryoneButMeByName) {
    Fixture f;
    // Twelve people less person 0 leave eleven rows, from B to L.
    ASSERT_EQ(f.picker->rows().size(), 11u);
    EXPECT_EQ(f.row_names().front(), "Person B");
    EXPECT_EQ(f.row_names().back(), "Person L");
    EXPECT_EQ(f.picker->title(), QStringLiteral("New message"));
    EXPECT_EQ(f.picker->footer_text(), QString::fromUtf8(kPickSomeone));
    EXPECT_EQ(f.picker->confirm_label(), QStringLiteral("Open conversation"));
    EXPECT_FALSE(f.picker->confirm_enabled());
    f.type("zzzz");
    EXPECT_TRUE(f.picker->rows().empty());
}

TEST(PeoplePicker, BackspaceEditsTheQueryOrRemovesTheLastPick) {
    Fixture f;
    f.key(Qt::Key_Backspace);  // nothing to remove
    EXPECT_TRUE(f.picker->picked().empty());
    f.pick_first(2);
    ASSERT_EQ(f.picker->picked(), (std::vector<ids::UserId>{uid(1), uid(2)}));
    EXPECT_EQ(f.picker->confirm_label(), QStringLiteral("Start group conversation"));
    // Three presses of Backspace follow. The first leaves "p", the second empties the field, and
    // the third finds it empty and so takes away `uid(2)`, the latest pick.
    f.type("pe");
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.picker->input()->text(), QStringLiteral("p"));
    EXPECT_EQ(f.picker->picked().size(), 2u);
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.picker->picked().size(), 2u);
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.picker->picked(), std::vector<ids::UserId>{uid(1)});
    // The removed person is offered again.
    EXPECT_EQ(f.row_names().front(), "Person C");
    // Of the eleven people only `uid(1)` is still picked, which leaves ten rows.
    EXPECT_EQ(f.picker->rows().size(), 10u);
}

TEST(PeoplePicker, EnterPicksOrConfirms) {
    struct Case {
        const char* name;
        int picks;  // made with Enter before the query is typed
        const char* query;
        Qt::KeyboardModifiers mods;
        // Counts the picks made beforehand as well, so an Enter that picks a row gives `picks`
        // plus one.
        std::size_t picked_after;
        bool opens;
    };
    const Case cases[] = {
        {"empty query, no picks: picks the row", 0, "", Qt::NoModifier, 1, false},
        {"empty query with picks: confirms", 2, "", Qt::NoModifier, 2, true},
        {"spaces are a query: picks the row", 1, "  ", Qt::NoModifier, 2, false},
        {"no rows: nothing", 1, "zzzz", Qt::NoModifier, 1, false},
        {"Ctrl+Enter with nothing picked: nothing", 0, "", Qt::ControlModifier, 0, false},
        {"Ctrl+Enter with a query: confirms", 1, "pe", Qt::ControlModifier, 1, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so picks, query and events do not carry over to the next.
        Fixture f;
        f.pick_first(c.picks);
        f.type(c.query);
        f.key(Qt::Key_Return, c.mods);
        EXPECT_EQ(f.picker->picked().size(), c.picked_after) << c.name;
        // When the picker opens a conversation, its event must name the picked people in the same
        // order; otherwise there must be no such event.
        EXPECT_EQ(f.opened(), c.opens ? f.picker->picked() : std::vector<ids::UserId>{}) << c.name;
        // True just for the cases where Enter itself picked someone, such as the one with spaces,
        // which goes from 1 pick to 2. The query must then be cleared and the selection be back at
        // the top. Cases in which nothing happened keep their query and are left out.
        if (!c.opens && c.picked_after > static_cast<std::size_t>(c.picks)) {
            EXPECT_TRUE(f.picker->input()->text().isEmpty()) << c.name;
            EXPECT_EQ(f.picker->selected(), 0u) << c.name;
        }
    }
}

TEST(PeoplePicker, UpAndDownWrapAndTheMouseSelects) {
    Fixture f;
    // The selection starts at row 0 of eleven, so Up wraps to row 10 and Down wraps back to 0.
    f.key(Qt::Key_Up);
    EXPECT_EQ(f.picker->selected(), 10u);
    f.key(Qt::Key_Down);
    EXPECT_EQ(f.picker->selected(), 0u);
    // Two steps down from row 0 reach row 2. Row n holds `uid(n + 1)` while nobody is picked, so
    // Enter picks `uid(3)`.
    f.key(Qt::Key_Down);
    f.key(Qt::Key_Down);
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.picker->picked(), std::vector<ids::UserId>{uid(3)});
    EXPECT_EQ(f.picker->selected(), 0u);
    f.type("pl");
    ASSERT_EQ(f.picker->rows().size(), 1u);
    // With a single row, wrapping leads back to the same row.
    f.key(Qt::Key_Up);
    EXPECT_EQ(f.picker->selected(), 0u);
    f.picker->input()->clear();
    // Hovering a row selects it; a click picks it.
    f.picker->list()->placed();
    // `uid(3)` is picked and gone from the list, but the rows above it have not moved, so row 1
    // still holds `uid(2)`.
    const auto* row = f.picker->row_targets().find(QStringLiteral("person-row1"));
    ASSERT_NE(row, nullptr);
    auto* viewport = f.picker->list()->viewport();
    // The mouse events go to the viewport and not to the list around it, and the row's rectangle
    // is used in the viewport's coordinates.
    QTest::mouseMove(viewport, row->rect.center().toPoint());
    EXPECT_EQ(f.picker->selected(), 1u);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row->rect.center().toPoint());
    EXPECT_EQ(f.picker->picked(), (std::vector<ids::UserId>{uid(3), uid(2)}));
}

TEST(PeoplePicker, TheNinthPickIsRefused) {
    Fixture f;
    // Taken before the first pick, to be compared with the height once the chips have wrapped.
    const int height = f.picker->height();
    f.pick_first(8);
    ASSERT_EQ(f.picker->picked().size(), kMostPicks);
    // The chips wrap onto further lines and the field keeps its least width.
    EXPECT_GT(f.picker->to_lines(), 1);
    EXPECT_GT(f.picker->height(), height);
    EXPECT_GE(f.picker->input()->width(), kMinInputWidth);
    // The ninth pick is tried by Enter with a query, so that the test can also see that a refusal
    // leaves the typed text in place.
    f.type("p");
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.picker->picked().size(), kMostPicks);
    EXPECT_EQ(f.picker->footer_text(), QString::fromUtf8(kTooMany));
    EXPECT_EQ(f.picker->input()->text(), QStringLiteral("p"));
    f.type("j");  // a query change clears the text
    EXPECT_FALSE(f.picker->error());
    // The query is now "pj", the handle of person 9. Enter is refused again, which brings the
    // error back so that the next step can show that removing a pick clears it too.
    f.key(Qt::Key_Return);
    ASSERT_TRUE(f.picker->error());
    f.click(QStringLiteral("unpick-") + QString::fromStdString(uid(4).to_string()));
    EXPECT_FALSE(f.picker->error());
    EXPECT_EQ(f.picker->picked().size(), kMostPicks - 1);
    // The query has outlived the click on the chip, so Enter now picks person 9. Seven picks
    // become eight, and the new one goes to the end.
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.picker->picked().size(), kMostPicks);
    EXPECT_EQ(f.picker->picked().back(), uid(9));
    // Ctrl is not needed if the field is empty, as it is after a pick, but it confirms in either
    // case.
    f.key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(f.opened().size(), kMostPicks);
    EXPECT_EQ(f.opened(), f.picker->picked());
}

TEST(PeoplePicker, CloseAndEscape) {
    Fixture f;
    // The fixture merely records events, so the picker lives on after its first Close and Escape
    // can send a second.
    f.click(QStringLiteral("people-close"));
    f.key(Qt::Key_Escape);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(f.events[0]));
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(f.events[1]));
}

TEST(PeoplePicker, AddingMarksMembersHasNoLimitAndWaitsForTheServer) {
    Fixture f(ov::kind::AddPeople{design()});
    EXPECT_EQ(f.picker->title(), QStringLiteral("Add people to #design"));
    EXPECT_EQ(f.picker->confirm_label(), QStringLiteral("Add"));
    ASSERT_TRUE(f.answer_members);
    // Person 0 is among the members but still gets no row, so there are eleven rows as before. The
    // nine people who can be added, D to L, fill rows 0 to 8, and members B and C follow in rows 9
    // and 10.
    f.answer_members(std::vector<ids::UserId>{uid(0), uid(1), uid(2)});
    ASSERT_EQ(f.picker->rows().size(), 11u);
    EXPECT_EQ(f.row_names().front(), "Person D");
    EXPECT_EQ(f.row_names()[9], "Person B");
    EXPECT_TRUE(f.picker->rows()[9].member);
    // A member row is not picked, by Enter or by a click.
    f.key(Qt::Key_Up);
    // Up has wrapped from row 0 to row 10, which is member C, so Enter must do nothing. The Down
    // that follows wraps back to the top.
    f.key(Qt::Key_Return);
    EXPECT_TRUE(f.picker->picked().empty());
    f.key(Qt::Key_Down);
    // Nine is one more than `kMostPicks`, the limit that applies to a new message. It is also
    // everyone who can be added, since just the two members remain as rows.
    f.pick_first(9);
    ASSERT_EQ(f.picker->picked().size(), 9u);
    EXPECT_FALSE(f.picker->error());
    EXPECT_EQ(f.picker->footer_text(), QString::fromUtf8(kHistory));
    // Busy: the button waits and a second confirm sends nothing; picks can still change.
    f.key(Qt::Key_Return);
    EXPECT_TRUE(f.picker->busy());
    EXPECT_FALSE(f.picker->confirm_enabled());
    // The second confirm is tried by key and by button, and the count of requests must stay at one
    // for both.
    f.key(Qt::Key_Return, Qt::ControlModifier);
    f.click(QStringLiteral("people-confirm"));
    ASSERT_EQ(f.adds.size(), 1u);
    EXPECT_EQ(f.adds[0].front(), uid(3));
    EXPECT_EQ(f.adds[0].size(), 9u);
    f.key(Qt::Key_Backspace);
    EXPECT_EQ(f.picker->picked().size(), 8u);
    // A failed add ends the busy state without a Close event, so the picker stays open with its
    // picks and the person can try again.
    f.answer_add(tamsel_proto::Err{ClientError::timeout()});
    EXPECT_FALSE(f.picker->busy());
    EXPECT_EQ(f.picker->footer_text(), QString::fromUtf8(kAddFailed));
    EXPECT_TRUE(f.events.empty());
    f.click(QStringLiteral("people-confirm"));
    ASSERT_EQ(f.adds.size(), 2u);
    // The second request has replaced the stored callback, so this answers the retry and not the
    // request that failed. Success sends the single Close event.
    f.answer_add(std::monostate{});
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(f.events[0]));
}

TEST(PeoplePicker, AddErrorTexts) {
    struct Case {
        ClientError error;
        std::string text;
    };
    // The words of Forbidden and Invalid are shown to the person as they are. Other errors give
    // the general text, even where they carry a detail, such as "channel" in NotFound or "reset"
    // in a failed transfer.
    const Case cases[] = {
        {ClientError::from_rpc(rpc::rpc_error::Forbidden{"Guests can't add people."}),
         "Guests can't add people."},
        {ClientError::from_rpc(rpc::rpc_error::Invalid{"Too many people."}), "Too many people."},
        {ClientError::from_rpc(rpc::rpc_error::NotFound{"channel"}), kAddFailed},
        {ClientError::from_rpc(rpc::rpc_error::Unauthenticated{}), kAddFailed},
        {ClientError::from_rpc(rpc::rpc_error::Internal{}), kAddFailed},
        {ClientError::not_connected(), kAddFailed},
        {ClientError::timeout(), kAddFailed},
        {ClientError::transfer("reset"), kAddFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(add_error_text(c.error), c.text) << c.error.debug();
}

// Against the development server.
class PeoplePickerEngine : public app_testing::AppTest {
  protected:
    void start(tamsel_devserver::Config config = {},
               tamsel_core::Options options = app_testing::quick()) {
        // Replaces whatever port the caller's config holds, since port 0 lets the system choose a
        // free one. Failures and delays must be in the config before this method is called,
        // because the server is built from it here.
        config.port = 0;
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
        const auto session = stored("ana@tamsel.test");
        client_.emplace(tamsel_core::client::Client::start_with_cache(session.server, session.token,
                                                                      std::nullopt, options));
        // Eight users are Ana and the seven others that the row counts below expect. Going on
        // sooner could give a picker with a shorter list.
        ASSERT_TRUE(app_testing::settle([&] {
            const auto store = client_->store();
            return client_->status() == tamsel_core::client::kConnected && store->me &&
                   store->users.size() >= 8 && !store->channels.empty();
        }));
    }
    void TearDown() override {
        // The picker's services use the client, so it has to go before the client is shut down.
        // The client is absent if `start()` never got that far.
        picker_.reset();
        if (client_) client_->shutdown();
        app_testing::AppTest::TearDown();
    }
    ids::ChannelId channel(bool direct, const std::string& name = {}) {
        const auto store = client_->store();
        // For a direct conversation the first one found is taken and `name` plays no part. When
        // nothing matches, the test is marked as failed but goes on with an empty id.
        for (const auto& state : store->channels)
            if (direct ? state.channel.kind == model::ChannelKind::Dm : state.channel.name == name)
                return state.channel.id;
        ADD_FAILURE() << name;
        return {};
    }
    // A picker for adding to the channel; `loaded` turns true when the member list answered.
    void open(const ids::ChannelId& id) {
        auto services = engine_services(*client_);
        // `inner` copies the real function before the assignment replaces it; without that copy
        // the wrapper would call itself. The flag is set for a failed answer as well, so `open()`
        // also returns when the member list could not be loaded.
        services.members = [inner = services.members, this](
                               QObject* context, ids::ChannelId channel,
                               std::function<void(Services::Members)> done) {
            inner(context, channel, [this, done = std::move(done)](Services::Members members) {
                loaded_ = true;
                done(std::move(members));
            });
        };
        picker_ = std::make_unique<PeoplePicker>(
            ov::kind::AddPeople{id}, std::move(services),
            [this](ov::OverlayEvent e) { events_.push_back(std::move(e)); });
        picker_->show();
        ASSERT_TRUE(app_testing::settle([&] { return loaded_; }));
    }
    // Picks the person by name and confirms with Ctrl+Enter, then waits for the outcome.
    void add(const char* name) {
        QTest::keyClicks(picker_->input(), name);
        // This Enter has a query, so it picks the top row and clears the field. Ctrl+Enter then
        // sends the request, and `busy()` is checked before any reply can be processed.
        QTest::keyClick(picker_->input(), Qt::Key_Return);
        ASSERT_EQ(picker_->picked().size(), 1u);
        QTest::keyClick(picker_->input(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(picker_->busy());
        // Busy ends on success and on failure alike, so the caller has to check the events or the
        // footer to learn which it was.
        ASSERT_TRUE(app_testing::settle([&] { return !picker_->busy(); }));
    }

    std::optional<tamsel_core::client::Client> client_;
    std::unique_ptr<PeoplePicker> picker_;
    std::vector<ov::OverlayEvent> events_;
    // Stays true once set. A test that opens a second picker must reset it first, or `open()`
    // returns without waiting for the new member list.
    bool loaded_ = false;
};

TEST_F(PeoplePickerEngine, AddsToAChannelAndMarksItsMembers) {
    start();
    open(channel(false, "product-design"));
    EXPECT_EQ(picker_->title(), QStringLiteral("Add people to #product-design"));
    ASSERT_EQ(picker_->members().size(), 5u);
    // A reference into the current picker, so it must not be used once `open()` has replaced that
    // picker.
    const auto& rows = picker_->rows();
    ASSERT_EQ(rows.size(), 7u);  // everyone but Ana
    EXPECT_EQ(rows.front().user.name, "Femi Adeyemi");
    // Five of the eight people are members, Ana among them. That leaves three who can be added in
    // rows 0 to 2 and four members from row 3 on.
    EXPECT_FALSE(rows[2].member);
    EXPECT_TRUE(rows[3].member);
    add("Femi");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(events_[0]));
    // A picker opened afterwards finds Femi among the members.
    loaded_ = false;
    open(channel(false, "product-design"));
    EXPECT_EQ(picker_->members().size(), 6u);
}

TEST_F(PeoplePickerEngine, ARefusalShowsTheServersWords) {
    start();
    open(channel(true));
    add("Greta");
    EXPECT_EQ(picker_->footer_text(),
              QStringLiteral("You can't add people to a direct conversation."));
    // The refusal keeps the picker open with Greta still picked and the button enabled, so another
    // try needs no new typing.
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(picker_->picked().size(), 1u);
    EXPECT_TRUE(picker_->confirm_enabled());
}

TEST_F(PeoplePickerEngine, ATimeOutShowsTheConnectionLine) {
    tamsel_devserver::Config config;
    // The delay is far longer than the one-second request timeout set below, so the client gives
    // up before the server answers.
    config.delays["add_members"] = std::chrono::seconds(600);
    auto options = app_testing::quick();
    options.request_timeout = std::chrono::seconds(1);
    start(config, options);
    open(channel(false, "product-design"));
    add("Femi");
    EXPECT_EQ(picker_->footer_text(), QString::fromUtf8(kAddFailed));
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(picker_->confirm_enabled());
}

TEST_F(PeoplePickerEngine, AFailedMemberLoadMarksNobody) {
    tamsel_devserver::Config config;
    config.failures["list_members"] = tamsel_devserver::Failure{"internal", ""};
    start(config);
    open(channel(false, "product-design"));
    // A failed load counts as an empty member list: nobody is marked, all seven others can be
    // picked, and no error is shown.
    EXPECT_TRUE(picker_->members().empty());
    EXPECT_EQ(picker_->rows().size(), 7u);
    for (const auto& row : picker_->rows()) EXPECT_FALSE(row.member) << row.user.name;
    EXPECT_FALSE(picker_->error());
    // Adding someone who is a member already: the server decides.
    add("Ben");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ov::event::Close>(events_[0]));
}

TEST_F(PeoplePickerEngine, ANewMessageOpensTheConversationWithThePeoplePicked) {
    start();
    // A local of the test body, so it is gone before `TearDown()` shuts down the client it refers
    // to.
    tamsel::session::Session session(*client_, tamsel::app::view_factory());
    session.show_overlay(ov::kind::NewMessage{});
    ASSERT_TRUE(session.overlay);
    // The overlay owns the picker and this is a plain pointer to it. It must not be used once the
    // session has dropped the overlay, so Greta's id is copied out before the confirm.
    auto* picker = dynamic_cast<PeoplePicker*>(session.overlay->view->widget());
    ASSERT_NE(picker, nullptr);
    picker->show();
    QTest::keyClicks(picker->input(), "Greta");
    QTest::keyClick(picker->input(), Qt::Key_Return);
    ASSERT_EQ(picker->picked().size(), 1u);
    const auto greta = picker->picked().front();
    QTest::keyClick(picker->input(), Qt::Key_Return);  // an empty query confirms
    // The session hears its views' events queued; it drops the picker and opens the new
    // conversation.
    ASSERT_TRUE(app_testing::settle([&] {
        // The overlay must be gone and a conversation be current before the store is asked. The
        // store is fetched anew on each try, and the lookup gives null while the new channel has
        // not arrived.
        if (session.overlay || !session.current) return false;
        const auto store = client_->store();
        const auto* state = store->channels.find(*session.current);
        return state && state->channel.kind == model::ChannelKind::Dm &&
               std::find(state->channel.members.begin(), state->channel.members.end(), greta) !=
                   state->channel.members.end();
    }));
}

}  // namespace
}  // namespace people_picker_test

// The session over the real engine and the development server, its views replaced by
// recording fakes: the change loop, the badge, navigation, synchronisation and the views.

#include <algorithm>
#include <map>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "app/prefs.hpp"
#include "platform/badge.hpp"
#include "platform/fake/badge.hpp"
#include "platform/menu_bar.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace session_test {

using namespace session_fakes;

TEST(UnreadTotal, CountsMentionsOfChannelsAndMutedAndUnreadOfConversations) {
    struct Case {
        model::ChannelKind kind;
        bool muted;
        std::uint32_t unread, mentions, adds;
    };
    const std::vector<Case> cases = {
        {model::ChannelKind::Dm, false, 3, 1, 3},     {model::ChannelKind::Group, false, 4, 0, 4},
        {model::ChannelKind::Public, false, 3, 1, 1}, {model::ChannelKind::Private, false, 5, 2, 2},
        {model::ChannelKind::Dm, true, 3, 0, 0},      {model::ChannelKind::Public, true, 9, 1, 1},
    };
    for (const auto& c : cases) {
        tamsel_core::store::Store store;
        model::ChannelState state;
        state.channel.kind = c.kind;
        state.muted = c.muted;
        state.unread = c.unread;
        state.mentions = c.mentions;
        store.channels.upsert(state);
        EXPECT_EQ(s::unread_total(store), c.adds) << static_cast<int>(c.kind) << c.muted;
    }
}

TEST(UnreadTotal, SaturatesInsteadOfWrapping) {
    tamsel_core::store::Store store;
    for (int i = 0; i < 3; ++i) {
        model::ChannelState state;
        state.channel.id = ids::ChannelId(ids::UuidBytes{static_cast<std::uint8_t>(i + 1)});
        state.channel.kind = model::ChannelKind::Dm;
        state.unread = 0x80000000u;
        store.channels.upsert(state);
    }
    EXPECT_EQ(s::unread_total(store), 0xFFFFFFFFu);
}

TEST(BadgeLabel, HidesZeroAndCapsAtNinetyNine) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, ""}, {7, "7"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
    for (const auto& [count, label] : cases) EXPECT_EQ(s::badge_label(count), label) << count;
}

TEST_F(SessionTest, ABurstOfChangesRefreshesEachViewOnce) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    session.show_home(0);
    session.select(general);
    // The channel's first page has loaded and nothing more is on its way.
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        auto it = store->windows.find(general);
        return it != store->windows.end() && !it->second.entries.empty() &&
               !it->second.loading_before && !it->second.loading_after;
    }));
    QCoreApplication::processEvents();
    const int refreshes = record_->refreshes[general];
    const int home = record_->home_refreshes;
    for (int i = 0; i < 5; ++i) client_->emit(Change::channel(general));
    for (int i = 0; i < 20; ++i) client_->emit(Change::home());
    QCoreApplication::processEvents();
    EXPECT_EQ(record_->refreshes[general], refreshes + 1);
    EXPECT_EQ(record_->home_refreshes, home) << "the home list is off screen";
    // It loads once when it shows again, and once for a burst while it shows.
    session.show_home(0);
    EXPECT_EQ(record_->home_refreshes, home + 1);
    client_->emit(Change::home());
    client_->emit(Change::home());
    QCoreApplication::processEvents();
    EXPECT_EQ(record_->home_refreshes, home + 2);
}

class SlowConversationTest : public SessionTest {
  protected:
    SlowConversationTest() : SessionTest(std::nullopt, 300, {{"open_conversation", 1500ms}}) {}
};

TEST_F(SlowConversationTest, AskingTwiceForANewConversationWhileItOpensAsksOnce) {
    tamsel_testing::LogCapture logs("debug");
    const auto asked = [&] {
        const auto lines = logs.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("request") != std::string::npos &&
                   line.find("open_conversation") != std::string::npos;
        });
    };
    auto& session = make();
    const std::vector<ids::UserId> people = {user("Ben"), user("Hiro")};
    const auto me = *client_->store()->me_id();
    // The conversation of exactly these people and oneself.
    const auto theirs = [&]() -> std::optional<ids::ChannelId> {
        auto wanted = people;
        wanted.push_back(me);
        std::sort(wanted.begin(), wanted.end());
        const auto store = client_->store();
        for (const auto& state : store->channels) {
            auto members = state.channel.members;
            std::sort(members.begin(), members.end());
            if (state.channel.kind == model::ChannelKind::Group && members == wanted)
                return state.channel.id;
        }
        return std::nullopt;
    };
    ASSERT_FALSE(theirs()) << "the workspace has no such conversation yet";
    session.show_directory();
    session.open_with(people);
    session.open_with(people);
    // The directory is told who is being opened, and again once the server has answered.
    auto sorted = people;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(record_->directory_opening.size(), 1u);
    EXPECT_EQ(record_->directory_opening[0], sorted);
    ASSERT_TRUE(settle([&] { return theirs() && session.current == theirs(); }));
    EXPECT_EQ(asked(), 1);
    ASSERT_EQ(record_->directory_opening.size(), 2u);
    EXPECT_FALSE(record_->directory_opening[1]);
    // Once it is open, asking again selects it without a request.
    session.open_with(people);
    EXPECT_EQ(asked(), 1);
}

TEST_F(SessionTest, AChannelShownFromOutsideStaysThroughChangesOfTheList) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    session.select(general);
    QObject context;
    bool left = false;
    tamsel::ui::spawn(&context, *client_, client_->leave_channel(random),
                      [&](tamsel_core::client::Outcome<std::monostate> r) { left = r.ok(); });
    ASSERT_TRUE(settle([&] { return left && !client_->store()->channels.contains(random); }));
    s::HomeTarget::Conversation target;
    target.channel = random;
    session.open_home_target(s::HomeTarget{target}, false);
    ASSERT_EQ(session.current, random);
    client_->emit(Change::channels());
    QCoreApplication::processEvents();
    EXPECT_EQ(session.current, random) << "a channel one is not in stays shown";
    // Once joined and then gone from the list, it is left as any other.
    bool joined = false;
    tamsel::ui::spawn(
        &context, *client_, client_->join_channel(random),
        [&](tamsel_core::client::Outcome<model::ChannelState> r) { joined = r.ok(); });
    ASSERT_TRUE(settle([&] { return joined; }));
    client_->emit(Change::channels());
    QCoreApplication::processEvents();
    EXPECT_EQ(session.current, random);
    client_->apply_own(model::user_event::ChannelLeft{random});
    ASSERT_TRUE(settle([&] { return session.current != random; }));
}

TEST_F(SessionTest, PeopleAndCallsChangesRefreshEveryOpenConversation) {
    auto& session = make();
    const auto general = named("general");
    const auto design = named("product-design");
    session.select(general);
    session.select(design);
    QCoreApplication::processEvents();
    for (const auto& change : {Change::people(), Change::calls()}) {
        const int a = record_->refreshes[general];
        const int b = record_->refreshes[design];
        client_->emit(change);
        ASSERT_TRUE(settle([&] { return record_->refreshes[design] > b; }))
            << static_cast<int>(change.kind);
        EXPECT_EQ(record_->refreshes[general], a + 1) << static_cast<int>(change.kind);
    }
}

TEST_F(SessionTest, AChangeForAChannelNobodyShowsRefreshesNothing) {
    auto& session = make();
    const auto before = record_->refreshes;
    client_->emit(Change::channel(ids::ChannelId(ids::UuidBytes{9})));
    client_->emit(Change::typing(ids::ChannelId(ids::UuidBytes{9})));
    QCoreApplication::processEvents();
    EXPECT_EQ(record_->refreshes, before);
    EXPECT_TRUE(session.current);
}

TEST_F(SessionTest, TheFirstChannelsChangeAppliesTheCountAndAnUnchangedCountTouchesNothing) {
    make();
    std::uint32_t expected = 0;
    {
        const auto store = client_->store();
        expected = s::unread_total(*store);
    }
    client_->emit(Change::channels());
    ASSERT_TRUE(settle([&] { return !badge_->counts.empty(); }));
    EXPECT_EQ(badge_->counts, std::vector<std::uint32_t>{expected});
    EXPECT_EQ(tamsel::platform::menu_bar::unread(), expected);
    client_->emit(Change::channels());
    client_->emit(Change::calls());
    QCoreApplication::processEvents();
    EXPECT_EQ(badge_->counts.size(), 1u);
}

TEST_F(SessionTest, StartsOnProductDesignAndNotOnALookAlike) {
    auto& session = make();
    ASSERT_TRUE(session.current);
    EXPECT_EQ(*session.current, named("product-design"));
    EXPECT_EQ(session.history, std::vector<ids::ChannelId>{named("product-design")});
    EXPECT_EQ(record_->made.at(0).placeholder, "Message #product-design");
}

TEST_F(SessionTest, LeavingTheCurrentChannelForgetsItAndSelectsTheOneBefore) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    session.select(general);
    session.select(random);
    leave(random);
    ASSERT_TRUE(settle([&] { return session.current != random; }));
    EXPECT_EQ(session.current, general);
    EXPECT_FALSE(session.conversations.contains(random));
    EXPECT_EQ(std::count(session.history.begin(), session.history.end(), random), 0);
    EXPECT_EQ(session.history_pos, session.history.size() - 1);
}

TEST_F(SessionTest, SelectingAfterGoingBackDropsTheForwardEntries) {
    auto& session = make();
    const auto list = order();
    const auto a = list[0], b = list[1], c = list[2], d = list[3];
    session.history.clear();
    session.history_pos = 0;
    session.current.reset();
    for (const auto& x : {a, b, c}) session.select(x);
    session.step_history(-1);
    session.step_history(-1);
    EXPECT_EQ(session.current, a);
    EXPECT_EQ(session.history_pos, 0u);
    session.select(d);
    EXPECT_EQ(session.history, (std::vector<ids::ChannelId>{a, d}));
    EXPECT_EQ(session.history_pos, 1u);
    // The current one again changes nothing; home in between adds nothing either.
    session.show_home(0);
    session.select(d);
    EXPECT_FALSE(session.home_shown);
    EXPECT_EQ(session.history, (std::vector<ids::ChannelId>{a, d}));
}

TEST_F(SessionTest, FiftyOneSelectionsKeepTheLastFifty) {
    auto& session = make();
    const auto list = order();
    ASSERT_GE(list.size(), 51u);
    for (std::size_t i = 0; i < 51; ++i) session.select(list[i]);
    ASSERT_EQ(session.history.size(), 50u);
    EXPECT_EQ(session.history.back(), list[50]);
    EXPECT_EQ(std::count(session.history.begin(), session.history.end(), list[0]), 0);
    EXPECT_EQ(session.history_pos, 49u);
}

TEST_F(SessionTest, SteppingWrapsAroundBothWays) {
    auto& session = make();
    const auto list = order();
    struct Case {
        std::optional<ids::ChannelId> from;
        int step;
        ids::ChannelId to;
    };
    const std::vector<Case> cases = {
        {list.back(), +1, list.front()},  {list.front(), -1, list.back()}, {list[1], +1, list[2]},
        {std::nullopt, +1, list.front()}, {std::nullopt, -1, list.back()},
    };
    for (const auto& c : cases) {
        if (c.from) {
            session.select(*c.from);
        } else {
            session.current.reset();
        }
        session.step_channel(c.step, false);
        EXPECT_EQ(session.current, c.to) << c.step;
    }
}

TEST_F(SessionTest, SteppingThroughUnreadSkipsReadConversations) {
    auto& session = make();
    std::vector<ids::ChannelId> unread;
    {
        const auto store = client_->store();
        for (const auto& id : tamsel::ui::sidebar::order(store->channels.states(), {}))
            if (store->channels.find(id)->unread > 0) unread.push_back(id);
    }
    ASSERT_GE(unread.size(), 2u);
    session.current.reset();
    session.step_channel(+1, true);
    EXPECT_EQ(session.current, unread[0]);
    session.step_channel(+1, true);
    EXPECT_EQ(session.current, unread[1]);
    // With nothing unread anywhere else, stepping stays.
    session.mark_all_read();
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        return std::all_of(store->channels.begin(), store->channels.end(),
                           [](const model::ChannelState& st) { return st.unread == 0; });
    }));
    const auto here = session.current;
    session.step_channel(+1, true);
    EXPECT_EQ(session.current, here);
}

TEST_F(SessionTest, MarkAllReadMarksMutedChannelsToo) {
    auto& session = make();
    const auto general = named("general");
    client_->set_notify(general, model::NotifyLevel::Mentions, true);
    {
        const auto store = client_->store();
        const auto* state = store->channels.find(general);
        ASSERT_TRUE(state->muted);
        ASSERT_GT(state->unread, 0u);
    }
    session.mark_all_read();
    const auto store = client_->store();
    EXPECT_EQ(store->channels.find(general)->unread, 0u);
    for (const auto& state : store->channels) EXPECT_EQ(state.unread, 0u) << state.channel.name;
}

TEST_F(SessionTest, OpenWithFindsTheConversationWhateverTheOrderAndCreatesAMissingOne) {
    auto& session = make();
    const auto me = *client_->store()->me_id();
    const auto ben = user("Ben");
    const auto chloe = user("Chlo");
    session.open_with({me, ben});
    const auto dm = session.current;
    ASSERT_TRUE(dm);
    {
        const auto store = client_->store();
        EXPECT_EQ(store->channels.find(*dm)->channel.kind, model::ChannelKind::Dm);
    }
    session.select(named("general"));
    session.open_with({ben, me, ben});
    EXPECT_EQ(session.current, dm);
    // Ben and Chloé have no conversation with Ana yet: the engine opens one.
    const std::size_t before = client_->store()->channels.size();
    session.open_with({ben, chloe});
    ASSERT_TRUE(settle([&] { return client_->store()->channels.size() == before + 1; }));
    ASSERT_TRUE(settle([&] { return session.current != dm; }));
    const auto store = client_->store();
    const auto* made = store->channels.find(*session.current);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->channel.kind, model::ChannelKind::Group);
}

TEST_F(SessionTest, GoToJoinsAChannelFirstAndWarnsWhenTheJoinFails) {
    auto& session = make();
    const auto random = named("random");
    leave(random);
    ASSERT_TRUE(settle([&] { return !client_->store()->channels.contains(random); }));
    session.go_to({random, 5, std::nullopt});
    ASSERT_TRUE(settle([&] { return session.current == random; }));
    EXPECT_EQ(record_->highlighted[random], 5);

    tamsel_testing::LogCapture logs("info");
    const auto here = session.current;
    session.go_to({ids::ChannelId(ids::UuidBytes{7}), 1, std::nullopt});
    ASSERT_TRUE(settle([&] { return logs.contains({"couldn't join the channel", "err="}); }));
    EXPECT_EQ(session.current, here);
}

TEST_F(SessionTest, ShowWithGivesThePlaceholderTheStoredDraftAndTheDensity) {
    tamsel::prefs::update(
        [](tamsel::prefs::Prefs& p) { p.density = tamsel::prefs::Density::Compact; });
    auto& session = make();
    const auto general = named("general");
    // A reference nobody can resolve stays in the text as it is.
    const std::string draft = "see <@00000000-0000-7000-8000-000000000001> soon";
    client_->save_draft(general, std::nullopt, draft);
    ASSERT_TRUE(settle([&] { return client_->store()->draft(general, std::nullopt) != nullptr; }));
    session.select(general);
    const auto& spec = record_->made.back();
    EXPECT_EQ(spec.placeholder, "Message #general");
    EXPECT_EQ(spec.draft, draft);
    EXPECT_TRUE(spec.compact);
    const auto ben = user("Ben");
    session.open_with({ben});
    EXPECT_EQ(record_->made.back().placeholder, "Message Ben Okafor");
    session.show_with(ids::ChannelId(ids::UuidBytes{3}), false);
    EXPECT_EQ(record_->made.back().placeholder, "Message ");
    // Back on general: the same view, opened again in the engine, focus given.
    const std::size_t made = record_->made.size();
    const int focus = record_->composer_focus[general];
    session.select(general);
    EXPECT_EQ(record_->made.size(), made);
    EXPECT_EQ(record_->composer_focus[general], focus + 1);
}

TEST_F(SessionTest, FocusStaysWithAnOpenOverlay) {
    auto& session = make();
    const auto general = named("general");
    session.show_overlay(tamsel::ui::overlay::kind::CommandBar{});
    session.show_with(general, true);
    EXPECT_EQ(record_->composer_focus[general], 0);
}

TEST_F(SessionTest, ShowHomeOpensTheFirstRowUnlessSomethingFromTheListIsOpen) {
    auto& session = make();
    const auto general = named("general");
    struct Step {
        s::HomeTab tab;
        bool target_open;  // something from the list is open before the step
        int opens;         // open_first calls after the step
    };
    const std::vector<Step> steps = {
        {0, false, 1},  // first visit
        {0, true, 1},   // same tab, a row's target open: left as it is
        {0, false, 2},  // same tab, nothing open: the first row again
        {2, true, 3},   // another tab
    };
    for (const auto& step : steps) {
        if (step.target_open) {
            session.open_home_target({s::HomeTarget::Conversation{general, std::nullopt}}, false);
        } else {
            session.home_target.reset();
        }
        session.show_home(step.tab);
        EXPECT_EQ(record_->home_open_first, step.opens) << int(step.tab);
        EXPECT_TRUE(session.home_shown);
    }
    EXPECT_EQ(record_->home_made, 1);
    EXPECT_EQ(record_->home_tabs, std::vector<s::HomeTab>{2});
}

TEST_F(SessionTest, FindSearchesTheCurrentConversation) {
    auto& session = make();
    const auto me = *client_->store()->me_id();
    const auto ben = user("Ben");
    std::string ben_handle = client_->store()->user(ben)->handle;
    struct Case {
        std::function<void()> go;
        std::optional<std::string> query;
    };
    const std::vector<Case> cases = {
        {[&] { session.select(named("general")); }, "in:#general "},
        {[&] {
             session.open_with({me, ben});
         },
         "in:@" + ben_handle + " "},
        {[&] {
             session.open_with({ben, user("Dario")});
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        c.go();
        record_->queries.clear();
        record_->search_focus.clear();
        session.find();
        EXPECT_TRUE(session.search_shown);
        if (c.query) {
            ASSERT_EQ(record_->queries.size(), 1u);
            EXPECT_EQ(record_->queries[0].first, *c.query);
            EXPECT_EQ(record_->queries[0].second, 0);
            EXPECT_EQ(record_->search_focus, std::vector<bool>{false});
        } else {
            EXPECT_TRUE(record_->queries.empty());
            EXPECT_EQ(record_->search_focus, std::vector<bool>{true});
        }
        // Closing search goes back to the conversation.
        record_->search_events(s::search_event::Close{});
        ASSERT_TRUE(settle([&] { return !session.search_shown; }));
    }
}

TEST_F(SessionTest, ClosingSearchWithoutAConversationSelectsTheDefault) {
    auto& session = make();
    session.show_search(std::string("budget"), 0);
    session.current.reset();
    record_->search_events(s::search_event::Close{});
    ASSERT_TRUE(settle([&] { return !session.search_shown; }));
    EXPECT_EQ(session.current, named("product-design"));
    // While search is not shown, closing does nothing.
    session.select(named("general"));
    record_->search_events(s::search_event::Close{});
    QCoreApplication::processEvents();
    EXPECT_EQ(session.current, named("general"));
}

TEST_F(SessionTest, ShowPinsTwiceOpensThePinsThenClosesAndPinsFollowTheChannel) {
    auto& session = make();
    session.select(named("general"));
    session.show_pins();
    ASSERT_TRUE(session.details);
    EXPECT_TRUE(session.details->showing_pins());
    session.select(named("random"));
    ASSERT_TRUE(session.details);
    EXPECT_EQ(session.details->channel(), named("random"));
    EXPECT_TRUE(session.details->showing_pins());
    session.show_pins();
    EXPECT_FALSE(session.details);
    session.toggle_details();
    ASSERT_TRUE(session.details);
    session.select(named("general"));
    ASSERT_TRUE(session.details);
    EXPECT_FALSE(session.details->showing_pins());
}

TEST_F(SessionTest, AThreadOfTheSameChannelStaysOpenAndOfAnotherCloses) {
    auto& session = make();
    const auto general = named("general");
    const ids::MessageId root(ids::UuidBytes{4});
    session.select(general);
    session.open_thread(general, root);
    session.open_thread(general, root);
    EXPECT_EQ(record_->threads_made, 1);
    session.show_with(general, false);
    EXPECT_TRUE(session.thread);
    session.select(named("random"));
    EXPECT_FALSE(session.thread);
}

TEST_F(SessionTest, AStepInTheHistoryKeepsAThreadOfTheConversationItShows) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    session.select(general);
    session.select(random);
    // Shown without a selection (as a home row does): the history is not touched.
    session.show_with(general, false);
    session.open_thread(general, ids::MessageId(ids::UuidBytes{4}));
    ASSERT_EQ(session.history.back(), random);
    session.step_history(-1);
    EXPECT_EQ(session.current, general);
    EXPECT_TRUE(session.thread);
    // Another conversation does not keep it.
    session.step_history(1);
    EXPECT_EQ(session.current, random);
    EXPECT_FALSE(session.thread);
}

TEST_F(SessionTest, TheTimeZoneIsSharedOnceWhileConnected) {
    s::Hooks hooks;
    hooks.local_zone = [] { return std::optional<std::string>("America/Denver"); };
    auto& session = make(hooks);
    EXPECT_TRUE(session.share_time_zone());
    ASSERT_TRUE(settle([&] { return client_->store()->me->time_zone == "America/Denver"; }));
    EXPECT_FALSE(session.share_time_zone());
    client_->shutdown();
    client_->set_state(tamsel_core::client::kDisconnected);
    s::Hooks none;
    none.local_zone = [] { return std::optional<std::string>("Asia/Tokyo"); };
    auto& other = make(none);
    EXPECT_FALSE(other.share_time_zone());
}

TEST_F(SessionTest, TheRegistryKeepsThePictureOfAnUnchangedEmoji) {
    model::FileInfo file;
    {
        const auto store = client_->store();
        ASSERT_TRUE(store->emoji.contains("tamsel"));
        file = store->emoji.at("tamsel").image;
    }
    record_->pictures[file.id] =
        tamsel::ui::emoji::make_picture(QImage(64, 64, QImage::Format_RGBA8888));
    auto& session = make();
    const auto picture = tamsel::ui::emoji::custom_picture("tamsel");
    ASSERT_TRUE(picture);
    // The cache now answers none: a new sync keeps the picture and asks for nothing.
    record_->pictures.clear();
    record_->asked.clear();
    session.sync_emoji();
    EXPECT_EQ(tamsel::ui::emoji::custom_picture("tamsel"), picture);
    EXPECT_TRUE(record_->asked.empty());
}

TEST_F(SessionTest, AnEndingSessionTakesItsEmojiAndLeavesThoseOfANewerOne) {
    make();
    EXPECT_TRUE(tamsel::ui::emoji::is_custom(":tamsel:"));
    // The window of a new sign-in comes first; the old one closes after it.
    make();
    EXPECT_TRUE(tamsel::ui::emoji::is_custom(":tamsel:"));
    session_.reset();
    EXPECT_FALSE(tamsel::ui::emoji::is_custom(":tamsel:"));
    EXPECT_TRUE(tamsel::ui::emoji::custom_names().empty());
}

class Leaving : public s::Call {
  public:
    explicit Leaving(bool reports) : reports_(reports) {}
    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override {}
    void leave_and_wait(std::function<void()> left) override {
        if (reports_) QTimer::singleShot(10, std::move(left));
    }
    void toggle_mic() override {}
    void toggle_camera() override {}
    void toggle_share() override {}
    void toggle_hand() override {}
    const std::shared_ptr<tamsel::call::Shared>& shared() const override { return shared_; }

  private:
    bool reports_;
    ids::ChannelId channel_;
    std::shared_ptr<tamsel::call::Shared> shared_ = std::make_shared<tamsel::call::Shared>();
};

TEST_F(SessionTest, QuittingWaitsForTheHuddleButNotForever) {
    s::Hooks hooks;
    hooks.quit_wait = 50ms;
    auto& session = make(hooks);
    EXPECT_TRUE(session.on_quit());
    session.call = std::make_unique<Leaving>(true);
    EXPECT_TRUE(session.on_quit());
    EXPECT_FALSE(session.call);
    session.call = std::make_unique<Leaving>(false);
    EXPECT_FALSE(session.on_quit());
}

}  // namespace session_test
}  // namespace app_testing

namespace app_testing {
namespace session_test {

TEST_F(SessionTest, AChannelThatVanishedBeforeItsSelectionIsForgottenOnTheNextUpdate) {
    auto& session = make();
    const auto general = named("general");
    client_->apply_own(tamsel_proto::model::user_event::ChannelLeft{general});
    session.select(general);
    EXPECT_EQ(record_->made.back().placeholder, "Message ");
    client_->emit(Change::channels());
    ASSERT_TRUE(settle([&] { return session.current != general; }));
    EXPECT_EQ(session.current, named("product-design"));
    EXPECT_FALSE(session.conversations.contains(general));
    EXPECT_EQ(std::count(session.history.begin(), session.history.end(), general), 0);
}

TEST_F(SessionTest, AStoreWithoutTheOwnUserOrChannelsSelectsNothing) {
    const Client empty =
        Client::start_with_cache(server().base_url(), "no such token", std::nullopt, quick());
    {
        Session session(empty, std::make_unique<FakeFactory>(record_));
        EXPECT_FALSE(session.current);
        EXPECT_FALSE(session.quiet());
        EXPECT_FALSE(session.share_time_zone());
        session.step_channel(+1, false);
        session.sync_groups();
        session.open_with({});
        EXPECT_FALSE(session.current);
        EXPECT_TRUE(record_->made.empty());
        // The first count is applied even when it is 0.
        empty.emit(Change::channels());
        EXPECT_TRUE(settle([&] { return !badge_->counts.empty(); }));
        EXPECT_EQ(badge_->counts, std::vector<std::uint32_t>{0});
    }
    empty.shutdown();
}

TEST_F(SessionTest, LeavingFromTheDetailsPanelForgetsTheChannel) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    session.select(random);
    session.select(general);
    // From the panel of a conversation that is not current: the selection stays.
    session.open_details(random);
    record_->details_events.at(random)(s::details_event::Left{});
    ASSERT_TRUE(settle([&] { return !session.details; }));
    EXPECT_EQ(session.current, general);
    EXPECT_FALSE(session.conversations.contains(random));
    // From the current one's: another conversation is selected.
    session.toggle_details();
    record_->details_events.at(general)(s::details_event::Left{});
    ASSERT_TRUE(settle([&] { return session.current != general; }));
    EXPECT_FALSE(session.conversations.contains(general));
    EXPECT_EQ(session.current, named("product-design"));
}

TEST_F(SessionTest, HomeTargetsOpenWithoutTakingTheFocusFromTheList) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    ids::MessageId root;
    ASSERT_TRUE(settle([&] {
        const auto store = client_->store();
        auto it = store->windows.find(general);
        if (it == store->windows.end() || it->second.entries.empty()) return false;
        root = it->second.entries.front().message().id;
        return true;
    }));
    session.show_home(0);
    const int list_focus = record_->home_focus;
    const int composer = record_->composer_focus[general];
    session.open_home_target({s::HomeTarget::Thread{general, root}}, false);
    EXPECT_TRUE(session.home_shown);
    EXPECT_EQ(session.current, general);
    ASSERT_TRUE(session.thread);
    EXPECT_EQ(session.thread->root(), root);
    EXPECT_TRUE(client_->store()->threads.contains(root));
    EXPECT_EQ(record_->home_focus, list_focus + 1);
    EXPECT_EQ(record_->composer_focus[general], composer);
    // A top-level message with focus: the composer takes it, the thread closes in the engine.
    session.open_home_target({s::HomeTarget::Message{false, {}, general, 12}}, true);
    EXPECT_EQ(record_->composer_focus[general], composer + 1);
    EXPECT_EQ(record_->highlighted[general], 12);
    EXPECT_FALSE(session.thread);
    EXPECT_FALSE(client_->store()->threads.contains(root));
    // The list lost its rows: what was opened from it is forgotten.
    record_->home_events(s::home_event::Cleared{});
    ASSERT_TRUE(settle([&] { return !session.home_target; }));
    // A conversation fills the main area: no list takes the focus.
    session.select(general);
    EXPECT_FALSE(session.focus_list());
}

// A workspace whose busiest channels hold more than the cache keeps of one.
class SessionWindowsTest : public SessionTest {
  protected:
    SessionWindowsTest() : SessionTest(std::nullopt, 1500) {}
    std::size_t confirmed(const ids::ChannelId& channel) {
        const auto store = client_->store();
        const auto found = store->windows.find(channel);
        if (found == store->windows.end()) return 0;
        return static_cast<std::size_t>(std::count_if(found->second.entries.begin(),
                                                      found->second.entries.end(),
                                                      [](const auto& e) { return e.confirmed(); }));
    }
    bool settled(const ids::ChannelId& channel) {
        const auto store = client_->store();
        const auto found = store->windows.find(channel);
        return found != store->windows.end() && found->second.loaded &&
               !found->second.loading_before && !found->second.loading_after;
    }
};

TEST_F(SessionWindowsTest, AConversationNoLongerShownGivesBackItsOlderPages) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    ASSERT_TRUE(settle([&] { return settled(general); }));
    while (confirmed(general) <= tamsel_core::cache::kCachedMessages) {
        const std::size_t had = confirmed(general);
        client_->load_older(general);
        ASSERT_TRUE(settle([&] { return settled(general) && confirmed(general) > had; }));
    }
    session.select(named("product-design"));
    EXPECT_LE(confirmed(general), tamsel_core::cache::kCachedMessages);
    // Shown again, it pages in what it needs like any window that was never opened.
    session.select(general);
    EXPECT_TRUE(settle([&] { return settled(general); }));
}

}  // namespace session_test
}  // namespace app_testing

// The session's overlays and window commands over the real engine and the development server,
// its views replaced by recording fakes.

#include <algorithm>
#include <functional>

#include "../../tamsel-core/src/client/inner.hpp"
#include "app/app.hpp"
#include "session_fixture.hpp"

namespace app_testing {
namespace session_overlays_test {

using namespace session_fakes;
namespace ov = tamsel::ui::overlay;
namespace k = ov::kind;

// Wall-clock milliseconds since the epoch, the unit in which the tests below set `status_until`.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds two tools to the session fixture: direct changes to the Store, and counters for the
// session's signal. The overlays are recorded as specs in `record_`, so the tests check what a
// view would have been given.
class SessionOverlays : public SessionTest {
  protected:
    // The guard is released on return. The change is not signalled, so the session sees it the
    // next time it reads the Store, for instance when an overlay is shown.
    template <class F>
    void write(F change) {
        auto store = client_->inner()->store.write();
        change(*store);
    }
    // Counts the session's changed() signals.
    int changes(Session& session) {
        // Returns the index of a new counter in `counts_`, which starts at zero whatever was
        // signalled before. The connection is never cut, so earlier counters go on counting. The
        // slot holds its own share of the count and stays valid even if the fixture's list goes
        // first.
        auto count = std::make_shared<int>(0);
        QObject::connect(&session, &Session::changed, [count] { ++*count; });
        counts_.push_back(count);
        return counts_.size() - 1;
    }
    std::vector<std::shared_ptr<int>> counts_;
};

// Toggling is decided by the whole request, not by the type of overlay: AddPeople and NewMessage
// both show a people picker, yet one replaces the other.
TEST_F(SessionOverlays, TogglingClosesTheSameRequestAndReplacesAnyOther) {
    auto& session = make();
    const auto a = named("general"), b = named("random");
    const ids::GroupId x(ids::UuidBytes{1}), gy(ids::UuidBytes{2});
    const ids::BookmarkId bx(ids::UuidBytes{3}), by(ids::UuidBytes{4});
    using T = ov::OverlayType;
    struct Case {
        std::optional<ov::OverlayKind> open;
        ov::OverlayKind toggle;
        std::optional<T> after;  // none: closed
    };
    // AddPeople for `a` closes on the same channel but is replaced for `b`. A bookmark editor
    // closes only if both channel and bookmark match. The group editor goes the other way: a
    // request without a group closes whichever group is open, while a request for a certain group
    // opens the editor afresh, even for the same group. A viewer toggled with nothing open leaves
    // nothing open.
    const std::vector<Case> cases = {
        {std::nullopt, k::CommandBar{}, T::CommandBar},
        {k::CommandBar{}, k::CommandBar{}, std::nullopt},
        {k::CommandBar{}, k::BrowseChannels{}, T::ChannelBrowser},
        {k::AddPeople{a}, k::AddPeople{a}, std::nullopt},
        {k::AddPeople{a}, k::AddPeople{b}, T::PeoplePicker},
        {k::AddPeople{a}, k::NewMessage{}, T::PeoplePicker},
        {k::NewMessage{}, k::NewMessage{}, std::nullopt},
        {k::Group{x}, k::Group{std::nullopt}, std::nullopt},
        {k::Group{std::nullopt}, k::Group{std::nullopt}, std::nullopt},
        {k::Group{x}, k::Group{x}, T::GroupEditor},
        {k::Group{std::nullopt}, k::Group{gy}, T::GroupEditor},
        {k::Bookmark{a, std::nullopt}, k::Bookmark{a, std::nullopt}, std::nullopt},
        {k::Bookmark{a, bx}, k::Bookmark{a, std::nullopt}, T::BookmarkEditor},
        {k::Bookmark{a, bx}, k::Bookmark{a, bx}, std::nullopt},
        {k::Bookmark{a, by}, k::Bookmark{a, bx}, T::BookmarkEditor},
        {k::Bookmark{b, std::nullopt}, k::Bookmark{a, std::nullopt}, T::BookmarkEditor},
        {k::SetStatus{}, k::AddEmoji{}, T::EmojiEditor},
        {k::Invite{}, k::Invite{}, std::nullopt},
        {k::NewChannel{}, k::NewChannel{}, std::nullopt},
        {std::nullopt, k::Viewer{}, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Cleared directly and not dismissed, so that a row starts without the focus handling of a
        // dismissal.
        session.overlay.reset();
        if (c.open) session.show_overlay(*c.open);
        // Taken after the first overlay was made, so that only what the toggle makes is counted.
        const std::size_t made = record_->overlay_specs.size();
        session.toggle_overlay(c.toggle);
        // Fatal, because the overlay is dereferenced below. The number printed is the row's index,
        // counted from zero.
        ASSERT_EQ(session.overlay.has_value(), c.after.has_value()) << i;
        if (!c.after) continue;
        EXPECT_EQ(session.overlay->type, *c.after) << i;
        EXPECT_EQ(session.overlay->kind, c.toggle) << i;
        // One more spec proves that a new view was made. Where group `x` replaces group `x`, type
        // and kind are equal before and after, so this count alone tells the difference.
        EXPECT_EQ(record_->overlay_specs.size(), made + 1) << i;
    }
}

// Goes through the places that can take the focus in turn: the composer, the home lists, the
// search, and none when no conversation is selected.
TEST_F(SessionOverlays, DismissingGivesTheFocusBackToWhatTheMainAreaShows) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    // Connected after the selection, whose own signals would otherwise be counted.
    const int counter = changes(session);
    // Nothing open: no focus moves and nothing is signalled.
    session.dismiss_overlay();
    EXPECT_EQ(*counts_[counter], 0);
    // The one focus comes from selecting the channel; the dismissal with nothing open added none.
    EXPECT_EQ(record_->composer_focus[general], 1);

    session.show_overlay(k::CommandBar{});
    session.dismiss_overlay();
    EXPECT_FALSE(session.overlay);
    EXPECT_EQ(record_->composer_focus[general], 2);

    session.show_home(0);
    // The starting value is read after the lists are shown, so that only the focus from the
    // dismissal makes the difference.
    const int home_focus = record_->home_focus;
    session.show_overlay(k::CommandBar{});
    session.dismiss_overlay();
    EXPECT_EQ(record_->home_focus, home_focus + 1);

    session.show_search(std::string("x"), 0);
    const std::size_t search_focus = record_->search_focus.size();
    session.show_overlay(k::CommandBar{});
    session.dismiss_overlay();
    EXPECT_EQ(record_->search_focus.size(), search_focus + 1);

    // The close event travels through the event loop, so the search is still shown for a moment
    // after this call.
    record_->search_events(s::search_event::Close{});
    ASSERT_TRUE(settle([&] { return !session.search_shown; }));
    session.current.reset();
    // A copy of the whole map, so that a focus given to any conversation would be noticed, not
    // just one to #general.
    const auto before = record_->composer_focus;
    session.show_overlay(k::CommandBar{});
    session.dismiss_overlay();
    EXPECT_EQ(record_->composer_focus, before);
}

TEST_F(SessionOverlays, EachEventClosesTheOverlayAndLeadsWhereItSays) {
    auto& session = make();
    const auto general = named("general");
    const auto random = named("random");
    const auto ben = user("Ben");
    // The user has to be out of the channel first, or the join event would have nothing to join.
    // The id was looked up before, while the channel was still in the Store.
    leave(random);
    ASSERT_TRUE(settle([&] { return !client_->store()->channels.contains(random); }));
    session.select(general);
    // `done` is polled while the event loop runs, because some of these events need an answer from
    // the server before the session gets where it should.
    struct Case {
        const char* name;
        ov::OverlayEvent event;
        std::function<bool()> done;
    };
    // The rows run in this order and each starts where the one before ended, so a new row must
    // lead somewhere the session is not already. The last row returns to #general from the direct
    // conversation and the search.
    const std::vector<Case> cases = {
        {"select", ov::event::Select{named("product-design")},
         [&] { return session.current == named("product-design") && !session.overlay; }},
        {"join", ov::event::Join{random}, [&] { return session.current == random; }},
        {"open with", ov::event::OpenWith{{ben}},
         [&] {
             // The guard is taken anew on each poll, so the engine can write between two of them.
             // `find` gives a pointer into the Store, which is used only while the guard is held.
             const auto store = client_->store();
             const auto* state = session.current ? store->channels.find(*session.current) : nullptr;
             return state && state->channel.kind == model::ChannelKind::Dm;
         }},
        {"show", ov::event::Show{k::BrowseChannels{}},
         [&] {
             return session.overlay && session.overlay->type == ov::OverlayType::ChannelBrowser;
         }},
        {"search", ov::event::Search{"budget"},
         [&] {
             return session.search_shown && !session.overlay && !record_->queries.empty() &&
                    record_->queries.back() == std::pair<std::string, s::SearchScope>("budget", 0);
         }},
        {"go to", ov::event::GoTo{general, 7, std::nullopt},
         [&] { return session.current == general && record_->highlighted[general] == 7; }},
    };
    for (const auto& c : cases) {
        // Opened again for each row, as the events close it. This also replaces the channel
        // browser that the "show" row leaves open.
        session.show_overlay(k::CommandBar{});
        // Connected after the overlay is shown, so the count covers only what the event itself
        // causes.
        const int counter = changes(session);
        // Through the view's sink, as a real overlay sends it.
        record_->overlay_events(c.event);
        EXPECT_TRUE(settle(c.done)) << c.name;
        EXPECT_GT(*counts_[counter], 0) << c.name;
    }
    // Close goes through the dismissal and its focus handling.
    session.select(general);
    session.show_overlay(k::CommandBar{});
    const int focus = record_->composer_focus[general];
    // Handed directly to the session and not through the sink, so the result can be checked at
    // once.
    session.on_overlay(ov::event::Close{});
    EXPECT_FALSE(session.overlay);
    EXPECT_EQ(record_->composer_focus[general], focus + 1);
}

TEST_F(SessionOverlays, DirectoryEventsLeadWhereTheySay) {
    auto& session = make();
    const auto general = named("general");
    const auto ben = user("Ben");
    session.select(general);
    session.show_directory();
    // The sink is set when the directory's view is made, and the next steps call it.
    ASSERT_TRUE(record_->directory_events);
    ids::GroupId group;
    {
        // Any group will do for the editor, so the first is taken. The block releases the guard
        // before the session goes on.
        const auto store = client_->store();
        ASSERT_FALSE(store->groups.empty());
        group = store->groups.begin()->first;
    }
    namespace d = s::directory_event;
    // The sink hands the events over through the event loop.
    record_->directory_events(d::EditGroup{group});
    ASSERT_TRUE(settle([&] { return static_cast<bool>(session.overlay); }));
    EXPECT_EQ(session.overlay->type, ov::OverlayType::GroupEditor);
    // The group's editor lies over the directory and is closed first, which leaves the directory
    // shown for its own close event.
    session.on_overlay(ov::event::Close{});
    record_->directory_events(d::Close{});
    EXPECT_TRUE(settle([&] { return !session.directory_shown; }));
    EXPECT_EQ(session.current, general);
    // Shown again, because the close event above ended it; the next event has to hide it once more
    // while it leads to the direct conversation.
    session.show_directory();
    record_->directory_events(d::OpenWith{{ben}});
    EXPECT_TRUE(settle([&] {
        const auto store = client_->store();
        const auto* state = session.current ? store->channels.find(*session.current) : nullptr;
        // The conversation and the hidden directory are awaited together, as selecting the one
        // must not leave the other in front.
        return state && state->channel.kind == model::ChannelKind::Dm && !session.directory_shown;
    }));
}

// A command that opens something leaves the focus to what it opened. One that opens nothing gives
// it back to the composer, provided the composer is what the main area shows.
TEST_F(SessionOverlays, ACommandFocusesTheComposerOnlyWhenItOpenedNothing) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    int focus = record_->composer_focus[general];
    session.show_overlay(k::CommandBar{});
    // Command 6 replaces the command bar by the people picker for the current channel, so the
    // composer's count must not move.
    session.on_overlay(ov::event::Run{6});
    ASSERT_TRUE(session.overlay);
    EXPECT_EQ(session.overlay->kind, ov::OverlayKind(k::AddPeople{general}));
    EXPECT_EQ(record_->composer_focus[general], focus);
    // Command 8 marks everything as read and opens nothing, so the overlay is gone afterwards and
    // the composer gets the focus.
    session.on_overlay(ov::event::Run{8});
    EXPECT_FALSE(session.overlay);
    EXPECT_EQ(record_->composer_focus[general], focus + 1);
    // The home lists shown: the composer is left alone.
    session.show_home(0);
    // Read again after the home lists are shown, so that the comparison covers the second run of
    // the command alone.
    focus = record_->composer_focus[general];
    session.show_overlay(k::CommandBar{});
    session.on_overlay(ov::event::Run{8});
    EXPECT_EQ(record_->composer_focus[general], focus);
}

TEST_F(SessionOverlays, TheCommandBarGetsTheRecentConversationsNewestFirstWithoutRepeats) {
    auto& session = make();
    const auto list = order();
    const auto a = list[0], b = list[1], c = list[2];
    // Read from the back, the history gives c, a, b, a. The second `a` is the older visit and is
    // dropped, which leaves c, a, b. The current conversation stays in the list and is also passed
    // by itself.
    session.history = {a, b, a, c};
    session.current = c;
    session.show_overlay(k::CommandBar{});
    // A reference into the recorded specs, good until another overlay is shown.
    const auto& spec = record_->overlay_specs.back();
    EXPECT_EQ(spec.recent, (std::vector<ids::ChannelId>{c, a, b}));
    EXPECT_EQ(spec.current, c);
}

TEST_F(SessionOverlays, TheStatusEditorStartsFromTheOwnStatus) {
    auto& session = make();
    struct Case {
        std::optional<std::int64_t> until;
        std::string text;
        bool today;
    };
    // The three ends are none, one hour ahead and one second ago. Text and emoji come back empty
    // only for the last, while the choice is `Today` wherever an end was set, passed or not.
    const std::vector<Case> cases = {
        {std::nullopt, "Lunch", false},
        {now_ms() + 3600000, "Lunch", true},
        // Ended: nothing of it is shown, but the clear-after choice is kept.
        {now_ms() - 1000, "", true},
    };
    for (const auto& c : cases) {
        // The text and emoji in the Store are the same for each row, so an empty result can only
        // come from the end that has passed.
        write([&](tamsel_core::store::Store& store) {
            store.me->status_emoji = "🍜";
            store.me->status_text = "Lunch";
            store.me->status_until = c.until;
        });
        session.show_overlay(k::SetStatus{});
        const auto& status = record_->overlay_specs.back().status;
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text, c.text);
        EXPECT_EQ(status->emoji, c.text.empty() ? "" : "🍜");
        EXPECT_EQ(std::holds_alternative<tamsel::ui::clock::Lasts::Today>(status->lasts.choice),
                  c.today);
        // The end goes with a status that still stands, to be kept as it is.
        EXPECT_EQ(status->until, c.text.empty() ? std::nullopt : c.until);
    }
}

TEST_F(SessionOverlays, EditorsStartFromTheStoredGroupAndBookmark) {
    auto& session = make();
    const auto me = *client_->store()->me_id();
    const auto ben = user("Ben");
    const ids::GroupId id(ids::UuidBytes{5});
    // The group is put into the Store alone, without the server, which is enough because the
    // editor takes its starting values from there.
    write([&](tamsel_core::store::Store& store) {
        store.groups[id] = model::UserGroup{id, "design", "Design team", "Pixels", {ben}};
    });
    session.show_overlay(k::Group{id});
    EXPECT_EQ(record_->overlay_specs.back().group,
              (s::OverlaySpec::Group{"design", "Design team", "Pixels", {ben}}));
    // A new group, and one that is gone, start with the user picked.
    for (const auto& group : {std::optional<ids::GroupId>(), std::optional(ids::GroupId())}) {
        // The default id is in no entry of the Store and so stands for a group that has been
        // removed. Both rows give empty fields and the user as sole member.
        session.show_overlay(k::Group{group});
        EXPECT_EQ(record_->overlay_specs.back().group, (s::OverlaySpec::Group{"", "", "", {me}}));
    }

    const auto design = named("product-design");
    model::Bookmark stored;
    {
        // The bookmark is copied out so that it can be used after the guard is gone. `at` throws
        // if the channel has none, which ends the test with a failure.
        const auto store = client_->store();
        stored = store->channels.find(design)->bookmarks.at(0);
    }
    session.show_overlay(k::Bookmark{design, stored.id});
    EXPECT_EQ(record_->overlay_specs.back().bookmark,
              (s::OverlaySpec::Bookmark{stored.url, stored.title}));
    // Without a bookmark id the editor starts empty, even though the channel has bookmarks.
    session.show_overlay(k::Bookmark{design, std::nullopt});
    EXPECT_EQ(record_->overlay_specs.back().bookmark, s::OverlaySpec::Bookmark{});
}

// Runs the numbered commands and clears away what they opened, so that a check cannot pass on the
// result of an earlier command.
class SessionCommands : public SessionOverlays {
  protected:
    void reset(Session& session) {
        session.overlay.reset();
        session.details.reset();
        session.leave_huddle();
        // The flags are set directly, without the steps and signals that closing these views would
        // bring.
        session.home_shown = session.search_shown = session.directory_shown = false;
        // The check for command 16 expects exactly one query, so those of earlier rows have to go.
        record_->queries.clear();
    }
};

TEST_F(SessionCommands, EachCommandRunsAndThoseOfAConversationNeedOne) {
    auto& session = make();
    const auto general = named("general");
    // Reads the Store on each call, so the same lambda serves before and after a command.
    const auto muted = [&] { return client_->store()->channels.find(general)->muted; };
    using Check = std::function<bool(bool with)>;
    // Compares the whole kind, so a people picker for another channel would not pass.
    const auto overlay_is = [&](ov::OverlayKind kind) {
        return session.overlay && session.overlay->kind == kind;
    };
    // `check` is told whether a conversation was selected. Commands that need one expect their
    // effect with it and nothing without it; the others ignore the argument.
    struct Case {
        std::uint8_t code;
        Check check;
    };
    // Code 9, the sign-out, is left to a test of its own below, since it would end the session in
    // the middle of the table. Codes 10 and 17 name no command and must open nothing.
    const std::vector<Case> cases = {
        {0, [&](bool) { return session.home_shown && session.home->tab() == 0; }},
        {1, [&](bool) { return session.home_shown && session.home->tab() == 1; }},
        {2, [&](bool) { return session.home_shown && session.home->tab() == 2; }},
        {3, [&](bool) { return session.home_shown && session.home->tab() == 3; }},
        {4,
         [&](bool with) {
             return with ? session.call && session.call->channel() == general : !session.call;
         }},
        {5, [&](bool with) { return with == static_cast<bool>(session.details); }},
        {6, [&](bool with) { return with ? overlay_is(k::AddPeople{general}) : !session.overlay; }},
        {7,
         [&](bool with) {
             return with ? session.details && record_->confirm_leave[general] > 0
                         : !session.details;
         }},
        {8,
         [&](bool) {
             const auto store = client_->store();
             return std::all_of(store->channels.begin(), store->channels.end(),
                                [](const model::ChannelState& st) { return st.unread == 0; });
         }},
        {11,
         [&](bool with) {
             return with ? session.details && session.details->showing_pins() : !session.details;
         }},
        {12,
         [&](bool with) {
             return with ? overlay_is(k::Bookmark{general, std::nullopt}) : !session.overlay;
         }},
        {13, [&](bool with) { return muted() == with; }},
        {14, [&](bool) { return session.directory_shown; }},
        {15, [&](bool) { return session.search_shown; }},
        {16,
         [&](bool) {
             return session.search_shown && record_->queries.size() == 1 &&
                    record_->queries[0] == std::pair<std::string, s::SearchScope>("", 1);
         }},
        // Not commands: nothing happens.
        {10, [&](bool) { return !session.overlay && !session.details && !session.home_shown; }},
        {17, [&](bool) { return !session.overlay && !session.details && !session.home_shown; }},
    };
    // The whole table runs twice, first with #general selected and then with no conversation.
    for (bool with : {true, false}) {
        for (const auto& c : cases) {
            reset(session);
            // Command 13 flips the flag, so it needs a known start. From unmuted, the first pass
            // must end muted and the second, where the command has nothing to act on, must stay
            // unmuted.
            if (muted()) client_->set_notify(general, model::NotifyLevel::Mentions, false);
            if (with) {
                session.select(general);
            } else {
                // Cleared directly, so the other state of the session stays as `reset` left it.
                session.current.reset();
            }
            session.run(c.code);
            // The code is an 8-bit integer and would be printed as a character without the cast.
            EXPECT_TRUE(c.check(with)) << int(c.code) << (with ? " with" : " without");
        }
    }
}

TEST_F(SessionCommands, MuteTwiceFlipsTheFlagAndKeepsTheLevel) {
    auto& session = make();
    const auto general = named("general");
    // A level set on purpose, so that a mute that overwrote it would show in the check below.
    client_->set_notify(general, model::NotifyLevel::Everything, false);
    session.select(general);
    for (bool muted : {true, false}) {
        // The Store is read right after the command, without waiting: the new flag is there before
        // the server has answered.
        session.run(13);
        const auto store = client_->store();
        const auto* state = store->channels.find(general);
        EXPECT_EQ(state->muted, muted);
        EXPECT_EQ(state->notify, model::NotifyLevel::Everything);
    }
    // A conversation the Store does not know: nothing.
    session.current = ids::ChannelId(ids::UuidBytes{8});
    session.run(13);
    // The second flip above left #general unmuted, and the command on the unknown conversation
    // must not have touched it.
    EXPECT_FALSE(client_->store()->channels.find(general)->muted);
}

// The command does not leave by itself: it opens the details of the conversation and has them ask,
// so the channel is still in the Store at the end.
TEST_F(SessionCommands, LeaveAsksForConfirmationInTheDetailsPanel) {
    auto& session = make();
    const auto general = named("general");
    session.select(general);
    session.run(7);
    ASSERT_TRUE(session.details);
    EXPECT_EQ(session.details->channel(), general);
    EXPECT_EQ(record_->details_made, 1);
    EXPECT_EQ(record_->confirm_leave[general], 1);
    // With the panel open, the same panel switches.
    session.run(7);
    // The number of panels made stays at one while the confirmations rise to two, which shows that
    // the open panel was used again.
    EXPECT_EQ(record_->details_made, 1);
    EXPECT_EQ(record_->confirm_leave[general], 2);
    EXPECT_TRUE(client_->store()->channels.contains(general));
}

TEST_F(SessionCommands, SignOutWaitsUntilTheCommandHasFinished) {
    auto& session = make();
    auto& g = tamsel::app::global();
    session.show_overlay(k::CommandBar{});
    session.on_overlay(ov::event::Run{9});
    // Right after the event the overlay is closed but the sign-in window is not there yet. The
    // change of windows is left to the event loop, so the handler can return before it happens.
    EXPECT_FALSE(g.sign_in_window);
    EXPECT_FALSE(session.overlay);
    // `settle` runs the event loop, where the postponed sign-out takes place and the window
    // appears.
    EXPECT_TRUE(settle([&] { return static_cast<bool>(g.sign_in_window); }));
}

}  // namespace session_overlays_test
}  // namespace app_testing

// The settings window: its sections, the preferences each control writes to the file, the
// menu-bar item, the density reaching open conversations, the quiet hours and the profile
// against the development server, and the blocks it is drawn from.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFocusEvent>
#include <QLineEdit>
#include <QTest>

#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "app_fixture.hpp"
#include "platform/desktop.hpp"
#include "platform/menu_bar.hpp"
#include "tamsel_desktop/stand_ins.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/settings/blocks.hpp"
#include "ui/settings/settings.hpp"
#include "ui/spawn.hpp"

namespace settings_test {
namespace {

using namespace std::chrono_literals;
using app_testing::AppTest;
using app_testing::settle;
using tamsel_core::client::Client;
using tamsel_proto::model::DndSchedule;
namespace app = tamsel::app;
namespace prefs = tamsel::prefs;
namespace settings = tamsel::ui::settings;
using settings::Section;

// Reads the whole file through stream-buffer iterators, so spaces and newlines survive. A file
// that can't be opened gives an empty string, which a search for a written key then reports as a
// miss.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Asks whether the view offers a target under this id without clicking it, so a test can check
// that a control is absent and leave the view as it was.
bool has(const tamsel::ui::hit::Registry& targets, const char* id) {
    return targets.find(QString::fromLatin1(id)) != nullptr;
}

// Records what the view asks of the menu-bar item and the server, and still sends the
// requests to the server.
struct Recorder {
    // In click order, so a test can tell showing the item and then hiding it from the reverse.
    std::vector<bool> visible;
    std::vector<std::uint32_t> unread;
    // An entry of nullopt is a request to switch the quiet hours off. No request at all leaves no
    // entry.
    std::vector<std::optional<DndSchedule>> schedules;
    // Name first, then status. A nullopt half was left out of the request, while an empty string
    // was sent as a value.
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> profiles;
    int opened = 0;

    // The callbacks capture this recorder by pointer, so it must outlive the views built with
    // them. The tests keep to this by making views as locals while the recorder belongs to the
    // fixture. The settings name is copied into its callback and needs no such care.
    settings::Options options(std::optional<std::string> notification_settings = std::nullopt) {
        settings::Options o;
        o.set_menu_bar_visible = [this](bool v) { visible.push_back(v); };
        o.set_menu_bar_unread = [this](std::uint32_t n) { unread.push_back(n); };
        o.notification_settings = [notification_settings] { return notification_settings; };
        o.open_notification_settings = [this] { ++opened; };
        // The schedule is noted before the request is made, so a request that later fails is still
        // counted. The test without a connection relies on that.
        o.set_dnd_schedule = [this](Client client, std::optional<DndSchedule> schedule) {
            schedules.push_back(schedule);
            return settings::engine_set_dnd_schedule(std::move(client), schedule);
        };
        o.update_profile = [this](Client client, std::optional<std::string> name,
                                  std::optional<std::string> status) {
            profiles.emplace_back(name, status);
            return settings::engine_update_profile(std::move(client), name, status);
        };
        return o;
    }
};

// Gives each test default preferences and a fresh recorder. Preferences and the theme variant
// belong to the process, so they are put back on the way out as well as on the way in.
class SettingsTest : public AppTest {
  protected:
    SettingsTest() {
        // The preferences are the process's: each test starts from the defaults.
        prefs::update([](prefs::Prefs& p) { p = prefs::Prefs{}; });
    }
    // Tests outside this fixture run in the same process and would otherwise see what the last one
    // picked. The palette is put back to light separately from the preferences.
    ~SettingsTest() override {
        prefs::update([](prefs::Prefs& p) { p = prefs::Prefs{}; });
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    }

    // The engine of a seeded person, connected and knowing the user.
    Client signed_in(const std::string& email = "ana@tamsel.test") {
        // Starts the whole application on the stored account, so the client used is the global one
        // and the main window is there too. Being connected isn't enough: the user may arrive in
        // the store later, and the tests read it straight away.
        app::start(stored(email));
        auto& g = app::global();
        EXPECT_TRUE(settle([&] {
            return g.client->status() == tamsel_core::client::kConnected &&
                   g.client->store()->me.has_value();
        }));
        return *g.client;
    }

    // Gives nullopt both when the user isn't known yet and when the user has no quiet hours, so it
    // can't tell the two apart. The store is held in a local so that the check and the read look
    // at the same one.
    std::optional<DndSchedule> schedule_of(const Client& client) {
        const auto store = client.store();
        return store->me ? store->me->dnd_schedule : std::nullopt;
    }

    Recorder record_;
};

TEST_F(SettingsTest, TheAccountSectionIsListedOnlyWithAnAccount) {
    settings::Settings alone(std::nullopt, nullptr, record_.options());
    EXPECT_EQ(alone.sections(), (std::vector<Section>{Section::General, Section::Notifications}));
    EXPECT_TRUE(has(alone.targets(), "Notifications"));
    EXPECT_FALSE(has(alone.targets(), "Account"));
    // Asking for a section that isn't listed leaves the view on General.
    alone.set_section(Section::Account);
    EXPECT_EQ(alone.section(), Section::General);
    // Without an account the quiet hours show off, and switching them on asks nothing.
    ASSERT_TRUE(alone.click("Notifications"));
    EXPECT_EQ(alone.section(), Section::Notifications);
    // The click itself succeeds, since the switch is drawn even without an account. What must not
    // follow is a request or the hour controls.
    ASSERT_TRUE(alone.click("quiet-hours"));
    EXPECT_TRUE(record_.schedules.empty());
    EXPECT_FALSE(has(alone.targets(), "quiet-from-0"));

    const Client client = signed_in();
    settings::Settings with(client, nullptr, record_.options());
    EXPECT_EQ(with.sections(),
              (std::vector<Section>{Section::General, Section::Notifications, Section::Account}));
    ASSERT_TRUE(with.click("Account"));
    EXPECT_EQ(with.section(), Section::Account);
    // A child widget counts as visible only once its window is shown. Without this the two checks
    // below would fail, and the later ones for hidden inputs would pass without proving anything.
    with.show();
    EXPECT_TRUE(with.name_input()->isVisible());
    EXPECT_TRUE(with.sign_out_button()->isVisible());
    ASSERT_TRUE(with.click("General"));
    EXPECT_FALSE(with.name_input()->isVisible());
    EXPECT_FALSE(with.sign_out_button()->isVisible());
}

// One row of the table: the clicks are made in order on a new view, then the file is searched for
// the text. The search is for a plain substring, so the spacing after the colon matters.
struct PrefCase {
    Section section;
    std::vector<const char*> clicks;
    const char* written;  // as the file holds it
};

// Rows with one click move a control off its default, and those with two bring it back, which
// shows that the returned value is written too. The switches don't all start alike: one click
// turns the menu-bar item on, but turns previews and sound off.
TEST_F(SettingsTest, EachControlWritesItsKeyAndValue) {
    const std::vector<PrefCase> cases = {
        {Section::General, {"appearance-2"}, R"("appearance": "dark")"},
        {Section::General, {"appearance-1"}, R"("appearance": "light")"},
        {Section::General, {"appearance-2", "appearance-0"}, R"("appearance": "system")"},
        {Section::General, {"density-1"}, R"("density": "compact")"},
        {Section::General, {"density-1", "density-0"}, R"("density": "comfortable")"},
        {Section::General, {"menu-bar"}, R"("menu_bar": true)"},
        {Section::Notifications, {"notify"}, R"("notify": "nothing")"},
        {Section::Notifications, {"notify", "notify"}, R"("notify": "attention")"},
        {Section::Notifications, {"previews"}, R"("previews": false)"},
        {Section::Notifications, {"sound"}, R"("sound": false)"},
        {Section::Notifications, {"sound", "sound"}, R"("sound": true)"},
    };
    for (const auto& c : cases) {
        // The fixture resets only once per test, so each row needs its own reset. After the single
        // sound click leaves it off, the next row's two clicks would go on and then off, and the
        // expected true would be missing.
        prefs::update([](prefs::Prefs& p) { p = prefs::Prefs{}; });
        settings::Settings view(std::nullopt, nullptr, record_.options());
        view.set_section(c.section);
        for (const char* id : c.clicks) ASSERT_TRUE(view.click(id)) << id;
        // On a miss the whole file is printed, as the key may be there with another value.
        EXPECT_NE(file_text(prefs::path()).find(c.written), std::string::npos)
            << c.written << "\n"
            << file_text(prefs::path());
    }
}

TEST_F(SettingsTest, PickingDarkRecoloursAndTheOverrideStillWins) {
    settings::Settings view(std::nullopt, nullptr, record_.options());
    ASSERT_TRUE(view.click("appearance-2"));
    EXPECT_EQ(tamsel::theme::Appearance::global().variant(), tamsel::theme::Variant::Dark);
    ASSERT_TRUE(view.click("appearance-1"));
    EXPECT_EQ(tamsel::theme::Appearance::global().variant(), tamsel::theme::Variant::Light);

    // Set only after the earlier clicks have changed the colours, so the variable has to be looked
    // at when a choice is made and not just at startup.
    ScopedEnv light("TAMSEL_APPEARANCE", "light");
    ASSERT_TRUE(view.click("appearance-2"));
    // The pick is stored even though it isn't drawn: the override decides the colours and leaves
    // the preference alone.
    EXPECT_EQ(prefs::get().appearance, prefs::Appearance::Dark);
    EXPECT_EQ(tamsel::theme::Appearance::global().variant(), tamsel::theme::Variant::Light);
}

TEST_F(SettingsTest, CompactReachesTheOpenConversation) {
    signed_in();
    auto& g = app::global();
    // Looks the widget up again at each call instead of keeping a pointer, and treats a hidden one
    // as absent.
    const auto timeline = [&]() -> tamsel::ui::timeline::TimelineWidget* {
        auto* t = g.main_window->findChild<tamsel::ui::timeline::TimelineWidget*>();
        return t && t->isVisible() ? t : nullptr;
    };
    ASSERT_TRUE(settle([&] { return timeline() && !timeline()->conversation().rows.empty(); }));
    ASSERT_FALSE(timeline()->conversation().compact);
    // This view is separate from the main window, so the change can reach the conversation only
    // through the shared preferences.
    settings::Settings view(*g.client, nullptr, record_.options());
    ASSERT_TRUE(view.click("density-1"));
    // The flag has flipped by the time the click returns. The open conversation takes it up later,
    // which is why that is waited for.
    EXPECT_TRUE(prefs::COMPACT.load());
    EXPECT_TRUE(settle([&] { return timeline()->conversation().compact; }));
    ASSERT_TRUE(view.click("density-0"));
    EXPECT_FALSE(prefs::COMPACT.load());
    EXPECT_TRUE(settle([&] { return !timeline()->conversation().compact; }));
}

TEST_F(SettingsTest, TheMenuBarSwitchShowsTheItemWithTheWaitingCount) {
    const Client client = signed_in();
    std::uint32_t waiting = 0;
    {
        const auto store = client.store();
        for (const auto& state : store->channels) {
            const auto kind = state.channel.kind;
            // In a direct or group conversation every unread message waits for the user; elsewhere
            // only mentions do. With 5 unread and 1 mention, a Dm adds 5 and an ordinary channel
            // adds 1.
            const bool conversation = kind == tamsel_proto::model::ChannelKind::Dm ||
                                      kind == tamsel_proto::model::ChannelKind::Group;
            waiting += conversation ? state.unread : state.mentions;
        }
    }
    // With nothing waiting, the signed-in count would be 0, the same as the signed-out one, and
    // the comparison below would prove little.
    ASSERT_GT(waiting, 0u) << "the seeded workspace has messages waiting";
    settings::Settings view(client, nullptr, record_.options());
    ASSERT_TRUE(view.click("menu-bar"));
    ASSERT_TRUE(view.click("menu-bar"));
    EXPECT_EQ(record_.visible, (std::vector<bool>{true, false}));
    // The count goes out with both clicks, the one that hides the item included.
    EXPECT_EQ(record_.unread, (std::vector<std::uint32_t>{waiting, waiting}));

    // Signed out, nothing waits.
    record_.unread.clear();
    settings::Settings alone(std::nullopt, nullptr, record_.options());
    ASSERT_TRUE(alone.click("menu-bar"));
    EXPECT_EQ(record_.unread, (std::vector<std::uint32_t>{0}));
}

// On a virtual display with a stand-in tray host: the switch shows and removes the real item.
TEST(BusTray, TheSettingsSwitchShowsAndRemovesTheItem) {
    // Must exist before the switch is used, since the item announces itself to a watcher on the
    // bus.
    tamsel_desktop::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.registered());
    // The switch toggles, and this test has no fixture to reset it. A leftover true would make the
    // first click remove the item.
    prefs::update([](prefs::Prefs& p) { p.menu_bar = false; });
    // No options are passed here, so the view works on the platform's real menu-bar item and not
    // on a recorder.
    settings::Settings view(std::nullopt);
    ASSERT_TRUE(view.click("menu-bar"));
    EXPECT_TRUE(tamsel::platform::menu_bar::visible());
    // The platform knows at once that the item is shown, but the watcher hears of it over the bus
    // and needs waiting for.
    EXPECT_TRUE(settle([&] { return !watcher.items().empty(); }));
    ASSERT_TRUE(view.click("menu-bar"));
    EXPECT_FALSE(tamsel::platform::menu_bar::visible());
    EXPECT_FALSE(prefs::get().menu_bar);
}

TEST_F(SettingsTest, TheNotificationSettingsLinkOnlyWhereTheDesktopHasThem) {
    for (const bool offered : {false, true}) {
        settings::Settings view(
            std::nullopt, nullptr,
            record_.options(offered ? std::optional<std::string>("Settings") : std::nullopt));
        view.set_section(Section::Notifications);
        // A click on an id that has no target returns false, so this one line checks both that the
        // link is missing and that it works.
        EXPECT_EQ(view.click("system-notifications"), offered);
    }
    // One open from two passes: the failed click asked for nothing.
    EXPECT_EQ(record_.opened, 1);
    // The link names the desktop's own program.
    EXPECT_EQ(settings::notifications_link("Settings"),
              QStringLiteral("Banner style and Focus are set in Settings\u2026"));
}

// With an empty workspace name the separating dot goes as well, not just the name.
TEST(SettingsAccount, TheHeaderLineNamesTheWorkspaceOnlyWhenItHasAName) {
    EXPECT_EQ(settings::account_line("ana", "Acme"), QStringLiteral("@ana \u00b7 Acme"));
    EXPECT_EQ(settings::account_line("ana", ""), QStringLiteral("@ana"));
}

// Chloé's quiet hours are seeded: 6:00 PM to 9:00 AM on weekdays.
TEST_F(SettingsTest, QuietHoursGoToTheServerAndShowWhatItKeeps) {
    const Client client = signed_in("chloe@tamsel.test");
    settings::Settings view(client, nullptr, record_.options());
    view.set_section(Section::Notifications);
    // Times are minutes from midnight: 1080 / 60 is 18:00 and 540 / 60 is 9:00, so the end falls
    // on the next morning. Days are bits with Monday lowest, and 0x1f sets the five from Monday to
    // Friday.
    ASSERT_EQ(schedule_of(client), (DndSchedule{1080, 540, 0x1f}));
    EXPECT_TRUE(has(view.targets(), "quiet-from-0"));

    // The store holds the answer, and the view drew it.
    const auto answered = [&](std::optional<DndSchedule> expected) {
        // The store can be ahead of the view, which draws from its own snapshot. Waiting for both
        // keeps the next click from starting at hours that are already out of date.
        return settle([&] {
            const auto& me = view.snapshot().me;
            return schedule_of(client) == expected && me && me->dnd_schedule == expected;
        });
    };
    ASSERT_TRUE(view.click("quiet-hours"));
    ASSERT_TRUE(answered(std::nullopt));
    EXPECT_TRUE(settle([&] { return !has(view.targets(), "quiet-from-0"); }));
    // Switching on again sends full hours, not just a flag, and they equal the ones that were
    // there before.
    ASSERT_TRUE(view.click("quiet-hours"));
    ASSERT_TRUE(answered(DndSchedule{1080, 540, 0x1f}));
    EXPECT_TRUE(settle([&] { return has(view.targets(), "quiet-from-0"); }));
    EXPECT_EQ(record_.schedules,
              (std::vector<std::optional<DndSchedule>>{std::nullopt, DndSchedule{1080, 540, 31}}));

    // The expected hours build up: each step starts from what the previous one left, so the order
    // of the table matters.
    struct Step {
        const char* click;
        DndSchedule after;
    };
    // On the times, the ending 0 steps back and 1 steps forward by half an hour: 1080 + 30 = 1110,
    // then 540 - 30 = 510. On the days, 1 picks all seven (127) and 0 the weekdays (31).
    const Step steps[] = {
        {"quiet-from-1", {1110, 540, 31}},
        {"quiet-to-0", {1110, 510, 31}},
        {"quiet-days-1", {1110, 510, 127}},
        {"quiet-days-0", {1110, 510, 31}},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(view.click(step.click)) << step.click;
        EXPECT_TRUE(answered(step.after)) << step.click;
    }

    // Set elsewhere: midnight and half past eleven wrap; Monday, Wednesday and Friday count as
    // weekdays, and picking them again sends Monday to Friday.
    record_.schedules.clear();
    bool done = false;
    // Sent straight through the client and not through the view's options, so the recorder doesn't
    // see it. It stands for a change made on another device.
    tamsel::ui::spawn(&view, client, client.set_dnd_schedule(DndSchedule{0, 1410, 0x15}),
                      [&](auto) { done = true; });
    ASSERT_TRUE(settle([&] { return done; }));
    ASSERT_TRUE(answered(DndSchedule{0, 1410, 0x15}));
    // 0 - 30 wraps to 1410, which is 23:30. Start and end are now equal, and the server keeps them
    // that way.
    ASSERT_TRUE(view.click("quiet-from-0"));
    ASSERT_TRUE(answered(DndSchedule{1410, 1410, 0x15}));
    // 1410 + 30 = 1440, a full day, which becomes 0. The days stay 0x15, as stepping a time
    // doesn't touch them.
    ASSERT_TRUE(view.click("quiet-to-1"));
    ASSERT_TRUE(answered(DndSchedule{1410, 0, 0x15}));
    ASSERT_TRUE(view.click("quiet-days-0"));
    ASSERT_TRUE(answered(DndSchedule{1410, 0, 31}));
    // Exactly the three clicks, in order. Only the last changes the days.
    EXPECT_EQ(record_.schedules, (std::vector<std::optional<DndSchedule>>{
                                     DndSchedule{1410, 1410, 0x15}, DndSchedule{1410, 0, 0x15},
                                     DndSchedule{1410, 0, 31}}));
}

TEST_F(SettingsTest, QuietHoursWithoutAConnectionChangeNothing) {
    const Client client = signed_in("chloe@tamsel.test");
    settings::Settings view(client, nullptr, record_.options());
    view.set_section(Section::Notifications);
    stop_server();
    // The client notices the lost server with a delay. A click before that could still find it
    // connected.
    ASSERT_TRUE(settle([&] { return client.status() != tamsel_core::client::kConnected; }));
    ASSERT_TRUE(view.click("quiet-hours"));
    ASSERT_EQ(record_.schedules.size(), 1u);
    // The request fails at once without a connection; the card still shows the hours.
    EXPECT_TRUE(settle([&] { return has(view.targets(), "quiet-from-0"); }));
    // The store changes only on an answer, so the failed request leaves the seeded hours in place.
    EXPECT_EQ(schedule_of(client), (DndSchedule{1080, 540, 0x1f}));
}

TEST_F(SettingsTest, TheProfileSendsOnlyWhatChanged) {
    const Client client = signed_in();
    settings::Settings view(client, nullptr, record_.options());
    view.set_section(Section::Account);
    view.show();
    QLineEdit* name = view.name_input();
    QLineEdit* status = view.status_input();
    ASSERT_EQ(name->text(), "Ana Alves");
    using Sent = std::pair<std::optional<std::string>, std::optional<std::string>>;

    // Unchanged, empty or only spaces: no name is sent.
    for (const char* text : {"Ana Alves", "", "   "}) {
        // Return is pressed in the name field each time. Spaces at the ends are dropped before the
        // comparison, so the third text counts as empty.
        name->setText(QString::fromUtf8(text));
        QTest::keyClick(name, Qt::Key_Return);
    }
    EXPECT_TRUE(record_.profiles.empty());
    EXPECT_FALSE(view.note());

    name->setText(QStringLiteral("  Ana A. Alves  "));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return view.note() == "Saved"; }));
    // The trimmed name is what was saved, while the field keeps the spaces as typed.
    EXPECT_EQ(client.store()->me->name, "Ana A. Alves");
    EXPECT_EQ(name->text(), "  Ana A. Alves  ");
    // Typing clears the note.
    ASSERT_TRUE(status->text().isEmpty());
    // Types a lower-case a. The note must go at this key press, before anything is sent.
    QTest::keyClick(status, Qt::Key_A);
    EXPECT_FALSE(view.note());
    QTest::keyClick(status, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return view.note() == "Saved"; }));
    EXPECT_EQ(client.store()->me->status_text, "a");

    // An empty status clears the status line, sent when the field loses the focus.
    QTest::keyClick(status, Qt::Key_Backspace);
    EXPECT_FALSE(view.note());
    // The event is made by hand, so the test doesn't depend on the window really holding the
    // focus.
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(status, &left);
    ASSERT_TRUE(settle([&] { return view.note() == "Saved"; }));
    EXPECT_EQ(client.store()->me->status_text, "");
    // Each request carries one field and leaves the other out. The last one sends an empty status,
    // which is a real value here, whereas an empty name was never sent.
    EXPECT_EQ(record_.profiles,
              (std::vector<Sent>{
                  {"Ana A. Alves", std::nullopt}, {std::nullopt, "a"}, {std::nullopt, ""}}));

    // A status longer than the server takes says so in the server's words, and keeps the text.
    const QString long_status(10000, QChar('z'));
    status->setText(long_status);
    QTest::keyClick(status, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return view.note() != "Saved"; }));
    EXPECT_EQ(view.note(), QStringLiteral("Couldn't save: `status_text` is too long"));
    EXPECT_EQ(status->text(), long_status);
}

TEST_F(SettingsTest, TheInputsAreFilledOnceTheUserIsKnown) {
    app::start(stored());
    auto& g = app::global();
    // Made before the engine knows the user: the first render that finds the user fills them.
    settings::Settings view(*g.client, nullptr, record_.options());
    ASSERT_TRUE(settle([&] { return g.client->store()->me.has_value(); }));
    // The store knows the user before the view has rendered again, so the field is waited for
    // separately.
    EXPECT_TRUE(settle([&] { return view.name_input()->text() == "Ana Alves"; }));
}

TEST(SettingsBlocks, DividersStandOnlyBetweenRows) {
    struct Case {
        std::vector<double> heights;
        std::size_t dividers;
        double height;
    };
    // Each divider adds 1 to the height: 56 + 42 + 1 = 99, and 56 + 42 + 42 + 2 = 142. A single
    // row has none, and no rows give a card of height 0.
    const Case cases[] = {
        {{}, 0, 0},
        {{56}, 0, 56},
        {{56, 42}, 1, 99},
        {{56, 42, 42}, 2, 142},
    };
    for (const auto& c : cases) {
        const auto card = settings::card_layout(QPointF(32, 100), 400, c.heights);
        EXPECT_EQ(card.dividers.size(), c.dividers) << c.heights.size();
        EXPECT_EQ(card.box, QRectF(32, 100, 400, c.height)) << c.heights.size();
        for (std::size_t i = 0; i < card.dividers.size(); ++i) {
            EXPECT_EQ(card.dividers[i].top(), card.rows[i].bottom());
            EXPECT_EQ(card.dividers[i].bottom(), card.rows[i + 1].top());
            // Dividers are inset by 16 on both sides: 32 + 16 = 48 on the left, and 400 - 32 = 368
            // wide.
            EXPECT_EQ(card.dividers[i], QRectF(48, card.rows[i].bottom(), 368, 1));
        }
    }
}

TEST(SettingsBlocks, StepsWrapAtMidnightAndKeepTheirMinutes) {
    struct Case {
        std::uint16_t from;
        int direction;
        std::uint16_t to;
    };
    // A step is 30 minutes within a day of 1440: 1085 goes to 1055 or 1115 and is not rounded to
    // the half hour. From 10 a step back is -20, so 1420. That can't be left to 16-bit wrapping,
    // where 65516 modulo 1440 would give 716. 2000 counts as 560 and steps back to 530.
    const Case cases[] = {
        {0, -1, 1410},
        {1410, 1, 0},
        {1085, -1, 1055},
        {1085, 1, 1115},
        {10, -1, 1420},
        // A server's value past the day counts modulo the day.
        {1450, 1, 40},
        {2000, -1, 530},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings::stepped(c.from, c.direction), c.to) << c.from << " " << c.direction;
}

TEST(NotificationSettings, TheFirstNamedDesktopWithItsProgramInstalled) {
    const auto installed = [](std::vector<std::string> names) {
        return [names](std::string_view name) -> std::optional<std::string> {
            for (const auto& n : names)
                if (n == name) return "/usr/bin/" + n;
            return std::nullopt;
        };
    };
    using tamsel::platform::desktop::Launch;
    struct Case {
        const char* desktop;
        std::vector<std::string> programs;
        std::optional<Launch> expected;
    };
    // The desktop is a colon-separated list, and names that aren't known, such as the first in
    // Unknown:XFCE, are passed over. A program counts only for its own desktop, so GNOME with just
    // the Xfce one installed gives nothing.
    const std::vector<Case> cases = {
        {"GNOME",
         {"gnome-control-center"},
         Launch{"/usr/bin/gnome-control-center", {"notifications"}, "Settings"}},
        {"ubuntu:GNOME",
         {"gnome-control-center"},
         Launch{"/usr/bin/gnome-control-center", {"notifications"}, "Settings"}},
        {"KDE",
         {"systemsettings5"},
         Launch{"/usr/bin/systemsettings5", {"kcm_notifications"}, "System Settings"}},
        {"XFCE",
         {"xfce4-notifyd-config"},
         Launch{"/usr/bin/xfce4-notifyd-config", {}, "Notifications"}},
        {"GNOME", {}, std::nullopt},
        {"GNOME", {"xfce4-notifyd-config"}, std::nullopt},
        {"", {"gnome-control-center"}, std::nullopt},
        {"Unknown:XFCE",
         {"xfce4-notifyd-config"},
         Launch{"/usr/bin/xfce4-notifyd-config", {}, "Notifications"}},
        // Names match exactly.
        {"gnome", {"gnome-control-center"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            tamsel::platform::desktop::notification_settings(c.desktop, installed(c.programs)),
            c.expected)
            << c.desktop;
    }
}

}  // namespace
}  // namespace settings_test

// Huddles from end to end: sessions of the application, each signed in at the development
// server as another person, join a conversation's huddle through the server's join_call and
// meet in a room of a real media server, with the synthetic camera and a test tone for the
// microphone. The program moves into a network namespace of its own before any thread exists;
// the media server runs there, and nothing leaves it. Skipped with a message where the media
// server, ip or namespaces are missing.

#include <cstdlib>
#include <map>

#include <QApplication>

#include "../../tamsel-media/tests/held_chooser.hpp"
#include "../../tamsel-media/tests/janus_host.hpp"
#include "../../tamsel-media/tests/virtual_display.hpp"
#include "app_fixture.hpp"
#include "call/huddle.hpp"
#include "huddles.hpp"
#include "media_link.hpp"
#include "platform/fake/app_activity.hpp"
#include "session/session.hpp"
#include "tamsel_media/room/janus.hpp"
#include "testing/stub_views.hpp"

namespace app_testing {
namespace huddle_e2e_test {

namespace call = tamsel::call;
namespace ids = tamsel_proto::ids;
using tamsel::session::Session;
using tamsel_core::client::Client;

std::optional<std::string> g_skipped;
// The X display whose screen is shared; started before any thread, as it forks.
std::string g_display;

constexpr std::uint16_t kMediaPort = 8188;
// Long enough for a loaded machine to connect, negotiate and decode the first pictures.
constexpr auto kMedia = std::chrono::seconds(25);

// One person at their own copy of the application: an engine and a session of their own.
struct Person {
    std::string email;
    std::optional<Client> client;
    std::unique_ptr<Session> session;
    ids::UserId id;

    call::CallHandle& call() const { return *session->call; }
    // The row of `other` in this person's huddle; none while they are not in it.
    std::optional<call::Person> row_of(const Person& other) const {
        if (!session->call) return std::nullopt;
        for (auto& row : session->call->people())
            if (row.user == other.id) return row;
        return std::nullopt;
    }
    bool sees_camera_of(const Person& other) const {
        const auto row = row_of(other);
        return row && row->frame && row->frame->width() > 0;
    }
    call::Status status() const { return session->call->status(); }
};

class HuddleEndToEnd : public AppTest {
  protected:
    void SetUp() override {
        if (g_skipped) GTEST_SKIP() << *g_skipped;
        const auto failed = janus_.start();
        ASSERT_FALSE(failed.has_value()) << *failed;
        start_server(0);
        // The synthetic camera, on from the start.
        ::setenv("TAMSEL_FAKE_CAMERA", "1", 1);
        ::unsetenv("TAMSEL_MIC");
    }

    void TearDown() override {
        for (auto& p : people_) close(*p);
        people_.clear();
        stop_server();
        tamsel_media::screen::set_chooser(nullptr);
        tamsel_media::screen::set_on_pick(nullptr);
        ::unsetenv("TAMSEL_FAKE_CAMERA");
    }

    void start_server(std::uint16_t port) {
        tamsel_devserver::Config c;
        c.port = port;
        c.media = tamsel_devserver::MediaServer{janus_.url(), janus_.admin_key()};
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
    }

    // The microphone is a test tone: the machine may have no sound device.
    static call::Maker huddles() {
        auto media = call::default_media();
        auto connector = tamsel_media::room::janus_connector({true, {}});
        media.connector = [connector](const std::string&) {
            return tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>>(connector);
        };
        return call::make_huddle(std::move(media));
    }

    Person& sign_in(const std::string& email) {
        auto person = std::make_unique<Person>();
        person->email = email;
        const auto session = stored(email);
        person->id = *ids::UserId::parse(session.user);
        person->client =
            Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        EXPECT_TRUE(settle([&] {
            return person->client->status() == tamsel_core::client::kConnected &&
                   person->client->store()->me && !person->client->store()->channels.empty();
        }));
        tamsel::session::Hooks hooks;
        hooks.main_active = [] { return true; };
        hooks.activity = activity_.source();
        hooks.make_call = huddles();
        person->session = std::make_unique<Session>(
            *person->client, tamsel::session::stub_factory(), nullptr, std::move(hooks));
        people_.push_back(std::move(person));
        return *people_.back();
    }

    void close(Person& p) {
        p.session.reset();
        if (p.client) p.client->shutdown();
        p.client.reset();
    }

    ids::ChannelId general(const Person& p) {
        const auto store = p.client->store();
        for (const auto& state : store->channels)
            if (state.channel.name == "general") return state.channel.id;
        ADD_FAILURE() << "no #general";
        return {};
    }

    // Joins #general's huddle, shows its stage (remote pictures are decoded only while the
    // huddle shows) and waits until it is live.
    void join(Person& p) {
        p.session->join_huddle(general(p));
        ASSERT_TRUE(p.session->call);
        p.session->set_stage(true);
        ASSERT_TRUE(settle([&] { return p.status() != call::Status{}; }, kMedia));
        ASSERT_EQ(p.status(), call::Status::live()) << p.status().text;
    }

    // Everyone sees everyone else's camera.
    bool all_see_each_other(const std::vector<Person*>& in) {
        return settle(
            [&] {
                for (const Person* a : in)
                    for (const Person* b : in)
                        if (a != b && !a->sees_camera_of(*b)) return false;
                return true;
            },
            kMedia);
    }

    // Data reaches only those whose subscription is up: a reaction is sent again until it
    // arrives.
    bool reaction_arrives(Person& from, const Person& to, std::string_view emoji) {
        int polls = 0;
        return settle(
            [&] {
                if (polls++ % 100 == 0) from.call().react(emoji);
                for (const auto& r : to.session->call->reactions())
                    if (r.who == from.id.to_string() && r.emoji == emoji) return true;
                return false;
            },
            kMedia);
    }

    bool call_over(const Person& p, const ids::ChannelId& channel) {
        const auto store = p.client->store();
        return !store->calls.contains(channel);
    }

    janus_host::Janus janus_{kMediaPort};
    tamsel::platform::fake::Activity activity_;
    std::vector<std::unique_ptr<Person>> people_;
};

TEST_F(HuddleEndToEnd, TwoThenThreeSeeHearAndShareUntilTheLastOneLeaves) {
    Person& ana = sign_in("ana@tamsel.test");
    Person& ben = sign_in("ben@tamsel.test");
    const auto channel = general(ana);
    join(ana);
    join(ben);
    ASSERT_TRUE(all_see_each_other({&ana, &ben}));
    ASSERT_TRUE(ana.client->store()->calls.contains(channel));

    // A reaction each way, a raised hand, a camera turned off and on again.
    EXPECT_TRUE(reaction_arrives(ana, ben, call::REACTION_EMOJI[1]));
    EXPECT_TRUE(reaction_arrives(ben, ana, call::REACTION_EMOJI[4]));
    ana.call().toggle_hand();
    EXPECT_TRUE(settle([&] { return ben.row_of(ana) && ben.row_of(ana)->hand; }, kMedia));
    ben.call().toggle_hand();
    EXPECT_TRUE(settle([&] { return ana.row_of(ben) && ana.row_of(ben)->hand; }, kMedia));
    ana.call().toggle_hand();
    EXPECT_TRUE(settle([&] { return ben.row_of(ana) && !ben.row_of(ana)->hand; }, kMedia));
    ben.call().toggle_camera();
    EXPECT_TRUE(settle([&] { return ana.row_of(ben) && !ana.row_of(ben)->frame; }, kMedia));
    ben.call().toggle_camera();
    EXPECT_TRUE(settle([&] { return ana.sees_camera_of(ben); }, kMedia));
    ana.call().toggle_mic();
    EXPECT_TRUE(ana.call().people().front().muted);

    // A third person.
    Person& chloe = sign_in("chloe@tamsel.test");
    join(chloe);
    ASSERT_TRUE(all_see_each_other({&ana, &ben, &chloe}));
    EXPECT_TRUE(reaction_arrives(chloe, ana, call::REACTION_EMOJI[0]));

    // Ana shares the screen of a display of her own, picked in the chooser.
    ASSERT_FALSE(g_display.empty()) << "no virtual display (Xvfb) could be started";
    ::setenv("DISPLAY", g_display.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    auto chooser = std::make_shared<media_support::HeldChooser>();
    tamsel_media::screen::set_chooser(chooser);
    ana.call().toggle_share();
    auto question = chooser->next();
    ASSERT_TRUE(question);
    ASSERT_FALSE(question->choices.empty());
    ASSERT_EQ(question->choices[0].kind, tamsel_media::screen::Choice::Kind::screen);
    EXPECT_TRUE(ben.call().screens().empty());
    question->answer(0);
    for (const Person* other : {&ben, &chloe}) {
        EXPECT_TRUE(settle(
            [&] {
                const auto screens = other->session->call->screens();
                return screens.size() == 1 && screens[0].frame &&
                       screens[0].frame->width() == 1280 && screens[0].frame->height() == 720;
            },
            kMedia))
            << other->email;
    }
    ana.call().toggle_share();
    EXPECT_TRUE(settle([&] { return ben.call().screens().empty(); }, kMedia));

    // One after the other they leave; the last one's leaving ends the call for everyone.
    ana.session->leave_huddle();
    EXPECT_TRUE(settle([&] { return !ben.row_of(ana) && !chloe.row_of(ana); }, kMedia));
    ben.session->leave_huddle();
    EXPECT_TRUE(settle([&] { return !chloe.row_of(ben); }, kMedia));
    EXPECT_FALSE(call_over(chloe, channel));
    chloe.session->leave_huddle();
    for (const Person* p : {&ana, &ben, &chloe})
        EXPECT_TRUE(settle([&] { return call_over(*p, channel); }, kMedia)) << p->email;
}

TEST_F(HuddleEndToEnd, AfterTheServerStartsAgainTheSameConversationsHuddleJoins) {
    Person& ana = sign_in("ana@tamsel.test");
    join(ana);
    const auto channel = general(ana);
    const std::uint16_t port = server_->port();

    // The server goes while the huddle runs, and comes back at the same address; the room of
    // the conversation is still there, as a server that ended without closing its rooms
    // leaves it.
    close(ana);
    stop_server();
    const std::string room = channel.to_string();
    auto admin =
        tamsel_devserver::media::Link::open(*tamsel_devserver::media::parse_endpoint(janus_.url()));
    admin->create_room({room,
                        "left from before",
                        tamsel_devserver::room_secret(janus_.admin_key(), room),
                        janus_.admin_key(),
                        {}});
    ASSERT_TRUE(admin->room_exists(room));
    start_server(port);
    Person& again = sign_in("ana@tamsel.test");
    Person& ben = sign_in("ben@tamsel.test");
    ASSERT_EQ(general(again), channel);
    join(again);
    join(ben);
    EXPECT_TRUE(all_see_each_other({&again, &ben}));
}

}  // namespace huddle_e2e_test
}  // namespace app_testing

// GLib never frees the table of quarks that it makes while it loads, once GStreamer's quarks
// have outgrown it; GStreamer's DTLS threads come from a pool and may still be idle when the
// program ends, with the state OpenSSL keeps for each thread not yet freed; the X screen source
// does not free its display's name.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\nleak:libgstdtls.so\nleak:libglib-2.0.so\nleak:libgstximagesrc.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: every thread from here on lives in the namespace.
    if (!GTEST_FLAG_GET(list_tests)) {
        janus_host::g_no_namespace = janus_host::enter_namespace();
        app_testing::huddle_e2e_test::g_skipped =
            janus_host::g_no_namespace ? janus_host::g_no_namespace : janus_host::janus_missing();
    }
    std::optional<media_support::VirtualDisplay> display;
    if (!GTEST_FLAG_GET(list_tests) && !app_testing::huddle_e2e_test::g_skipped) {
        display.emplace("1280x720x24");
        app_testing::huddle_e2e_test::g_display = display->name();
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    ::unsetenv("TAMSEL_APPEARANCE");
    static char name[] = "tamsel_huddle_e2e_tests";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    const int failed = RUN_ALL_TESTS();
    display.reset();
    return failed;
}

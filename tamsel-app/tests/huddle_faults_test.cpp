// Huddles that end under the people in them, against the development server's real join_call
// and a real media server: the program moves into a network namespace of its own before any
// thread exists, as the media tests do, and the media server runs there. Skipped with a message
// where namespaces or the media server are missing.

#include <cstdlib>
#include <filesystem>

#include <QApplication>

#include "../../tamsel-media/tests/janus_host.hpp"
#include "call/huddle.hpp"
#include "session_fixture.hpp"
#include "tamsel_media/room/janus.hpp"

namespace app_testing {
namespace huddle_faults {

namespace call = tamsel::call;
namespace room = tamsel_media::room;
using call::Status;
using tamsel_core::client::Client;
namespace ids = tamsel_proto::ids;

std::optional<std::string> g_skipped;

constexpr std::uint16_t kPort = 8188;

class HuddleFaults : public AppTest {
  protected:
    void SetUp() override {
        if (g_skipped) GTEST_SKIP() << *g_skipped;
        const auto failed = janus_.start();
        ASSERT_FALSE(failed.has_value()) << *failed;
        tamsel_devserver::Config c;
        c.port = 0;
        c.media = tamsel_devserver::MediaServer{janus_.url(), janus_.admin_key()};
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
    }

    void TearDown() override {
        calls_.clear();
        for (auto& c : clients_) c->shutdown();
        clients_.clear();
        server_.reset();
        janus_.stop();
    }

    // A signed-in engine of the person with `email`, connected.
    Client& sign_in(const std::string& email) {
        const auto session = stored(email);
        clients_.push_back(std::make_unique<Client>(
            Client::start_with_cache(session.server, session.token, std::nullopt, quick())));
        Client& c = *clients_.back();
        EXPECT_TRUE(settle([&] {
            return c.status() == tamsel_core::client::kConnected && c.store()->me &&
                   !c.store()->channels.empty();
        }));
        return c;
    }

    static ids::ChannelId general(const Client& c) {
        const auto store = c.store();
        for (const auto& state : store->channels)
            if (state.channel.name == "general") return state.channel.id;
        ADD_FAILURE() << "no channel general";
        return {};
    }

    // The huddle of #general as the application joins it, with the test tone for a microphone.
    call::Call& join(Client& c) {
        auto media = call::default_media();
        media.connector =
            [](const std::string&) -> tamsel_media::Result<std::shared_ptr<room::Connector>> {
            static const auto connector = room::janus_connector({true, {}, room::kMediaSilence});
            return connector;
        };
        calls_.push_back(std::make_unique<call::Call>(
            call::CallSpec{general(c), "Huddle in #general", c, true, false, 0}, std::move(media)));
        return *calls_.back();
    }

    static bool ended(call::Call& c) {
        if (c.status().kind != Status::Kind::Failed) return false;
        std::lock_guard lock(c.shared()->mutex);
        return c.shared()->ended;
    }

    janus_host::Janus janus_{kPort};
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<std::unique_ptr<call::Call>> calls_;
};

// The media server gone mid-call: everyone's huddle has ended within moments, showing nobody,
// and once it is back the same conversation's huddle can be joined again.
TEST_F(HuddleFaults, TheMediaServerGoingAwayEndsEveryHuddleAndAJoinWorksOnceItIsBack) {
    Client& ana = sign_in("ana@tamsel.test");
    Client& ben = sign_in("ben@tamsel.test");
    call::Call& at_ana = join(ana);
    ASSERT_TRUE(settle([&] { return at_ana.status() == Status::live(); })) << at_ana.status().text;
    call::Call& at_ben = join(ben);
    ASSERT_TRUE(settle([&] { return at_ben.status() == Status::live(); })) << at_ben.status().text;
    ASSERT_TRUE(settle([&] { return at_ana.people().size() == 2 && at_ben.people().size() == 2; }));

    janus_.crash();
    for (call::Call* c : {&at_ana, &at_ben}) {
        ASSERT_TRUE(settle([&] { return ended(*c); }, std::chrono::seconds(5))) << c->status().text;
        EXPECT_FALSE(c->status().text.empty());
        EXPECT_EQ(c->status().text.find("tamsel1."), std::string::npos) << c->status().text;
        EXPECT_EQ(c->people().size(), 1u);
    }

    const auto failed = janus_.start();
    ASSERT_FALSE(failed.has_value()) << *failed;
    call::Call& again = join(ana);
    ASSERT_TRUE(settle([&] { return again.status() == Status::live(); })) << again.status().text;
    call::Call& ben_again = join(ben);
    ASSERT_TRUE(settle([&] { return ben_again.status() == Status::live(); }))
        << ben_again.status().text;
    EXPECT_TRUE(settle([&] { return again.people().size() == 2; }));
}

// The same person joining from a second place: the older huddle ends, the newer one runs.
TEST_F(HuddleFaults, ASecondJoinOfTheSamePersonEndsTheOlderHuddle) {
    Client& here = sign_in("ana@tamsel.test");
    Client& elsewhere = sign_in("ana@tamsel.test");
    call::Call& older = join(here);
    ASSERT_TRUE(settle([&] { return older.status() == Status::live(); })) << older.status().text;
    call::Call& newer = join(elsewhere);
    ASSERT_TRUE(settle([&] { return newer.status() == Status::live(); })) << newer.status().text;
    ASSERT_TRUE(settle([&] { return ended(older); })) << older.status().text;
    EXPECT_EQ(older.people().size(), 1u);
    EXPECT_EQ(newer.status(), Status::live());
}

}  // namespace huddle_faults
}  // namespace app_testing

// GLib never frees the table of quarks that it makes while it loads; GStreamer's DTLS threads
// come from a pool and may still be idle when the program ends, with OpenSSL's state for each.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\nleak:libgstdtls.so\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: every thread from here on lives in the namespace.
    if (!GTEST_FLAG_GET(list_tests)) {
        janus_host::g_no_namespace = janus_host::enter_namespace();
        app_testing::huddle_faults::g_skipped =
            janus_host::g_no_namespace ? janus_host::g_no_namespace : janus_host::janus_missing();
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto config = std::filesystem::temp_directory_path() /
                        ("tamsel-huddle-faults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    static char name[] = "tamsel_huddle_fault_tests";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    const int failed = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    return failed;
}

// The development sign-in at start-up and the first window that shows its outcome.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/dev_sign_in.hpp"
#include "app/entry.hpp"
#include "app/theme.hpp"
#include "scoped_env.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/test_server.hpp"
#include "ui/onboarding/onboarding.hpp"

namespace dev_sign_in_test {

namespace {

using namespace std::chrono_literals;
using tamsel_testing::HttpAnswer;
using tamsel_testing::TestServer;
namespace dev = tamsel::dev;

constexpr std::string_view kUserId = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";

// The canned answer of the test server to a sign-in that works: a user and a token, the two things
// `Succeeded` carries besides the server's address.
std::string session_json() {
    return R"({"user":{"id":")" + std::string(kUserId) +
           R"(","name":"Dev","handle":"dev"},"token":"dev-token"})";
}

tamsel_devserver::Config dev_config() {
    tamsel_devserver::Config config;
    // Port 0 lets the system pick a free port, so the tests take the address from base_url() and
    // can run side by side.
    config.port = 0;
    config.messages = 20;
    return config;
}

dev::Limits fast(std::chrono::milliseconds bound = 10s) {
    dev::Limits limits;
    // The overall bound and the HTTP timeout are separate limits. With the defaults the HTTP
    // timeout, 5 s, is the shorter; the timeout test turns that round.
    limits.bound = bound;
    limits.options.http_timeout = 5s;
    return limits;
}

TEST(DevSignIn, SucceedsAtTheDevelopmentServer) {
    tamsel_devserver::DevServer server(dev_config());
    const auto outcome = dev::sign_in(server.base_url(), "Ana@tamsel.test", fast());
    // get_if gives null when the outcome holds another alternative, so the ASSERT has to come
    // before the first use of the pointer.
    const auto* ok = std::get_if<dev::Succeeded>(&outcome);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->server, server.base_url());
    EXPECT_EQ(ok->user.name, "Ana Alves");
    EXPECT_FALSE(ok->token.empty());
    // The same person signs in again as the same user.
    const auto again = dev::sign_in(server.base_url(), "ana@tamsel.test", fast());
    ASSERT_TRUE(std::holds_alternative<dev::Succeeded>(again));
    // The first sign-in wrote "Ana" and the second "ana": the case of the address must not make a
    // second user.
    EXPECT_EQ(std::get<dev::Succeeded>(again).user.id, ok->user.id);
}

TEST(DevSignIn, RefusalIsAFailureWithTheErrorText) {
    tamsel_devserver::DevServer server(dev_config());
    const auto outcome = dev::sign_in(server.base_url(), "not an address", fast());
    const auto* failed = std::get_if<dev::Failed>(&outcome);
    ASSERT_NE(failed, nullptr);
    // The expected text is put together at run time because it holds the port the server was
    // given.
    EXPECT_EQ(failed->text,
              "HTTP status 400 Bad Request for url (" + server.base_url() + "/api/auth/dev)");
    EXPECT_EQ(dev::failure_message(*failed), "Development sign-in failed: " + failed->text);
}

TEST(DevSignIn, AServerThatNeverAnswersTimesOut) {
    TestServer server;
    server.set_silent(true);
    auto limits = fast(150ms);
    // With 60 s for HTTP and 150 ms for the whole sign-in, "timed out" can come only from the
    // overall bound.
    limits.options.http_timeout = 60s;
    const auto outcome = dev::sign_in(server.base_url(), "dev@acme.test", limits);
    const auto* failed = std::get_if<dev::Failed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text, "timed out");
    // The dropped call leaves nothing open behind it.
    EXPECT_TRUE(server.wait_for_open_connections(0));
}

TEST(DevSignIn, FromTheEnvironment) {
    TestServer server;
    server.route("POST", "/api/auth/dev", HttpAnswer{200, session_json()});
    {
        // Null and the empty string below are different cases: the first gives Absent, the second
        // sends a request.
        ScopedEnv email("TAMSEL_EMAIL", nullptr);
        EXPECT_TRUE(std::holds_alternative<dev::Absent>(dev::from_environment(fast())));
    }
    {
        // The escape ends before the "v", which is no hex digit. The byte E9 followed by "v" is
        // not valid UTF-8, and such an address counts as Absent.
        ScopedEnv email("TAMSEL_EMAIL", "d\xE9v@acme.test");
        EXPECT_TRUE(std::holds_alternative<dev::Absent>(dev::from_environment(fast())));
    }
    {
        // An empty address still asks.
        ScopedEnv email("TAMSEL_EMAIL", "");
        ScopedEnv at("TAMSEL_SERVER", server.base_url().c_str());
        EXPECT_TRUE(std::holds_alternative<dev::Succeeded>(dev::from_environment(fast())));
        // The empty address reaches the server as it is; back() is the latest request.
        EXPECT_EQ(server.http_requests().back().body, R"({"email":""})");
    }
}

TEST(DevSignIn, WithoutAServerTheLoopbackDevelopmentServerIsAsked) {
    // Checked as a constant, so nothing has to listen on port 8080 while the tests run.
    EXPECT_EQ(dev::kDefaultServer, "http://127.0.0.1:8080");
}

TEST(DevSignIn, TheRunCallbackLogsAFailureAndShowsItInTheSignInWindow) {
    // The capture has to exist before launched() runs, since the failure is logged inside that
    // call.
    tamsel_testing::LogCapture log;
    tamsel::Launch launch{dev::Failed{"timed out"}, false, nullptr};
    // launched() hands back a plain pointer; the test takes ownership and destroys the window at
    // its end.
    std::unique_ptr<QWidget> window(tamsel::launched(launch));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(
        log.contains({" error ", " tamsel: ", "development sign-in failed", "err=\"timed out\""}));
    auto* sign_in = dynamic_cast<tamsel::ui::onboarding::Onboarding*>(window.get());
    ASSERT_NE(sign_in, nullptr);
    EXPECT_EQ(sign_in->message(), "Development sign-in failed: timed out");
    EXPECT_TRUE(tamsel::app::installed());
    EXPECT_FALSE(tamsel::app::global().client);
    EXPECT_EQ(tamsel::app::global().sign_in_window.data(), window.get());
}

TEST(DevSignIn, AForcedSignInDiscardsTheOutcome) {
    tamsel_testing::LogCapture log;
    // A success with a token would give a client to start, but the `true` in the Launch below
    // discards it, so no client exists afterwards.
    dev::Succeeded ok{"http://127.0.0.1:9", {}, "t"};
    tamsel::Launch launch{ok, true, nullptr};
    std::unique_ptr<QWidget> window(tamsel::launched(launch));
    auto* sign_in = dynamic_cast<tamsel::ui::onboarding::Onboarding*>(window.get());
    ASSERT_NE(sign_in, nullptr);
    EXPECT_TRUE(sign_in->message().isEmpty());
    EXPECT_FALSE(tamsel::app::global().client);
    EXPECT_FALSE(log.contains({"development sign-in failed"}));
}

TEST(DevSignIn, TheCacheIsReadAheadOnlyWhileNoOtherProcessHoldsItsFolder) {
    namespace app = tamsel::app;
    // The process id keeps two runs of the tests at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tamsel-read-ahead-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto cache = folder / "cache.db";
    {
        // A process still ending on this account: its lock is an open file of its own, as this
        // one is.
        auto other = app::FolderLock::take(folder);
        ASSERT_TRUE(other);
        EXPECT_FALSE(app::read_cache_ahead(cache));
    }
    // The other lock ended with its scope. The test writes no cache.db, so the answer here turns
    // on the folder's lock and not on the file.
    EXPECT_TRUE(app::read_cache_ahead(cache));
    // The read holds the folder until the engine's start takes the lock or the read is dropped.
    EXPECT_FALSE(app::FolderLock::take(folder));
    app::drop_cache_ahead();
    // This lock is a temporary and is gone at the end of the statement, before the folder is
    // removed.
    EXPECT_TRUE(app::FolderLock::take(folder));
    std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dev_sign_in_test

// The account API against the test server's HTTP routes.

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tamsel_core/account.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/test_pki.hpp"

namespace account_test {

namespace {

using namespace std::chrono_literals;
using engine_testing::AppRuntime;
using engine_testing::fast;
using tamsel_testing::HttpAnswer;
using tamsel_testing::HttpRequest;
using tamsel_testing::TestServer;
namespace account = tamsel_core::account;

// The user object that the canned replies share; tests below compare its name and handle, so
// changing them here breaks those checks.
constexpr std::string_view kUser =
    R"({"id":"11111111-1111-1111-1111-111111111111","name":"Ann","handle":"ann"})";

// The token is pasted in without JSON escaping, so it must hold no quotes or backslashes. For `t`
// the result ends in `,"token":"t"}`.
std::string session_json(std::string_view token) {
    return std::string(R"({"user":)") + std::string(kUser) + R"(,"token":")" + std::string(token) +
           "\"}";
}

// A server and a client runtime for one test. Members are destroyed in reverse order, so the
// runtime goes before the server it talks to.
struct Account {
    TestServer server;
    AppRuntime app;

    template <class T>
    T run(boost::asio::awaitable<T> call) {
        return tamsel_testing::run_on(app.context, std::move(call));
    }
};

// The slashes at the end of the base URL must be trimmed, not just one of them: with "///" the
// target is still "/api/auth/setup".
TEST(Account, TrailingSlashesGiveOneSlashBeforeThePath) {
    Account a;
    a.server.route("GET", "/api/auth/setup",
                   HttpAnswer{200, R"({"needs_setup":false,"workspace":"Acme"})"});
    for (std::string tail : {"", "/", "///"}) {
        auto info = a.run(account::server_info(a.server.base_url() + tail, fast()));
        ASSERT_TRUE(info) << info.error().display();
    }
    auto seen = a.server.http_requests();
    // Three calls give exactly three requests, so a retry or a second attempt at another path
    // would show up here.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& r : seen) EXPECT_EQ(r.target, "/api/auth/setup");
}

TEST(Account, ServerInfoReadsTheSignOnLabelWhenThere) {
    struct Case {
        std::string body;
        bool needs_setup;
        std::optional<std::string> sso;
    };
    // The label may be absent, null or a string, and the first two both read as none. Member order
    // does not matter and unknown members such as `extra` are skipped. The array form is read by
    // position: false is needs_setup, "Acme" is workspace, and the third place may be left out.
    const std::vector<Case> cases = {
        {R"({"needs_setup":true,"workspace":"Acme"})", true, std::nullopt},
        {R"({"needs_setup":false,"workspace":"Acme","sso":null})", false, std::nullopt},
        {R"({"sso":"Sign in with Okta","workspace":"Acme","needs_setup":false,"extra":[1]})", false,
         "Sign in with Okta"},
        {R"([false,"Acme"])", false, std::nullopt},
    };
    for (const auto& c : cases) {
        Account a;
        a.server.route("GET", "/api/auth/setup", HttpAnswer{200, c.body});
        auto info = a.run(account::server_info(a.server.base_url(), fast()));
        ASSERT_TRUE(info) << c.body << ": " << info.error().display();
        EXPECT_EQ(info.value().needs_setup, c.needs_setup) << c.body;
        EXPECT_EQ(info.value().workspace, "Acme") << c.body;
        EXPECT_EQ(info.value().sso, c.sso) << c.body;
    }
}

TEST(Account, SignInSendsTheJsonBodyAndReadsTheSession) {
    Account a;
    a.server.route("POST", "/api/auth/login", HttpAnswer{200, session_json("tok-9")});
    // The password holds a quote, a backslash and a newline, the characters that JSON must escape.
    auto session =
        a.run(account::sign_in(a.server.base_url(), "ann@acme.test", "p\"w\\ord\n", fast()));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session.value().token, "tok-9");
    EXPECT_EQ(session.value().user.handle, "ann");
    auto seen = a.server.http_requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(
        seen[0].body,
        R"({"email":"ann@acme.test","password":"p\"w\\ord\u000a","device":"Tamsel for Linux"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // There is no token before signing in, so no authorization header may go out.
    EXPECT_FALSE(seen[0].header("authorization"));
}

// Five members are checked as exact text, so reordering them fails here even though a JSON parser
// would not mind.
TEST(Account, SetUpSendsItsMembersInOrder) {
    Account a;
    a.server.route("POST", "/api/auth/setup", HttpAnswer{200, session_json("t")});
    auto session =
        a.run(account::set_up(a.server.base_url(), "Acme", "Ann", "a@b.c", "pw", fast()));
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(
        a.server.http_requests().at(0).body,
        R"({"workspace":"Acme","name":"Ann","email":"a@b.c","password":"pw","device":"Tamsel for Linux"})");
}

TEST(Account, RefusalsShowTheServersTextOrTheFallback) {
    struct Case {
        unsigned status;
        std::string body;
        std::string content_type;
        std::string shown;
    };
    const std::string fallback = "Something went wrong. Try again.";
    // The text shown comes from a string member `error` in a JSON object, whatever the status:
    // 401, 500 and even 302 behave alike. A number, null, an array or a body that is not JSON
    // gives the fallback, so raw HTML does not reach the user.
    const std::vector<Case> cases = {
        {401, R"({"error":"Wrong e-mail or password."})", "application/json",
         "Wrong e-mail or password."},
        {401, R"({"error":""})", "application/json", ""},
        {401, "", "application/json", fallback},
        {401, "wrong password", "text/plain", fallback},
        {401, R"({"error":5})", "application/json", fallback},
        {401, R"({"error":null})", "application/json", fallback},
        {401, R"(["oops"])", "application/json", fallback},
        {404, "<html><body>Not Found</body></html>", "text/html", fallback},
        {500, R"({"error":"Database is down"})", "application/json", "Database is down"},
        {302, R"({"error":"moved"})", "application/json", "moved"},
    };
    for (const auto& c : cases) {
        Account a;
        a.server.route("POST", "/api/auth/login", HttpAnswer{c.status, c.body, c.content_type});
        auto session = a.run(account::sign_in(a.server.base_url(), "a@b.c", "pw", fast()));
        ASSERT_FALSE(session) << c.body;
        // Even with the fallback text this counts as a server error, because the server did
        // answer.
        EXPECT_TRUE(session.error().is_server()) << c.body;
        EXPECT_EQ(session.error().display(), c.shown) << c.body;
    }
}

// A 200 whose body does not decode as a session is reported like a failed connection, not as a
// refusal by the server.
TEST(Account, UndecodableSuccessIsUnreachable) {
    struct Case {
        std::string body;
        std::string names;  // a piece of the decoding text
    };
    // A repeated member is an error of its own; neither "a" nor "b" is picked as the token.
    const std::vector<Case> cases = {
        {R"({"user":)" + std::string(kUser) + "}", "missing field `token`"},
        {R"({"user":)" + std::string(kUser) + R"(,"token":"a","token":"b"})",
         "duplicate field `token`"},
        {"5", "expected struct Session"},
        {"<html>", ""},
    };
    for (const auto& c : cases) {
        Account a;
        a.server.route("POST", "/api/auth/login", HttpAnswer{200, c.body});
        auto session = a.run(account::sign_in(a.server.base_url(), "a@b.c", "pw", fast()));
        ASSERT_FALSE(session) << c.body;
        EXPECT_FALSE(session.error().is_server()) << c.body;
        // rfind with position 0 can match at the very start only, so this is a starts-with check.
        EXPECT_EQ(session.error().display().rfind("can't reach the server: ", 0), 0u) << c.body;
        EXPECT_NE(session.error().text().find(c.names), std::string::npos)
            << session.error().text();
    }
}

// The reply's content is not used, but it must parse as JSON: `{}` and `null` succeed, while
// `nope` fails despite its status of 200.
TEST(Account, PasswordResetWantsAnyJsonBody) {
    struct Case {
        std::string body;
        bool ok;
    };
    for (const auto& c :
         std::vector<Case>{{"", false}, {"{}", true}, {"null", true}, {"nope", false}}) {
        Account a;
        a.server.route("POST", "/api/auth/reset", HttpAnswer{200, c.body});
        auto done = a.run(account::request_password_reset(a.server.base_url(), "a@b.c", fast()));
        EXPECT_EQ(done.ok(), c.ok) << "body: " << c.body;
        if (!done) {
            EXPECT_FALSE(done.error().is_server());
        }
        // Holds in the failing cases too: the request went out in full and only the reply was at
        // fault.
        EXPECT_EQ(a.server.http_requests().at(0).body, R"({"email":"a@b.c"})");
    }
}

TEST(Account, MeSendsTheBearerTokenButNeverLogsIt) {
    // Declared ahead of the account, so that the capture is in place before the runtime starts and
    // outlives it.
    tamsel_testing::LogCapture logs("trace");
    Account a;
    a.server.route("GET", "/api/auth/me", HttpAnswer{200, std::string(kUser)});
    auto user = a.run(account::me(a.server.base_url(), "secret-token-77", fast()));
    ASSERT_TRUE(user) << user.error().display();
    EXPECT_EQ(user.value().name, "Ann");
    EXPECT_EQ(a.server.http_requests().at(0).header("authorization"), "Bearer secret-token-77");
    // Guards the next check: with no lines captured at all, the token would be absent for the
    // wrong reason.
    EXPECT_FALSE(logs.lines().empty());
    EXPECT_FALSE(logs.contains({"secret-token-77"}));
}

TEST(Account, LatestReleaseHandlesItsOwnStatuses) {
    struct Case {
        unsigned status;
        std::string body;
        std::optional<std::string> unreachable;  // the error text, or none for success
        bool release;
    };
    // A 404 means there is no release and is a success without a value. Other failures ignore the
    // body's `error` text, unlike sign-in: the 500 case gives its status line, not "down". 599 has
    // no standard reason phrase, and a build of -1 is refused while decoding.
    const std::vector<Case> cases = {
        {200, R"({"version":"2.1.0","build":210,"download_url":"https://x.test/t.dmg"})",
         std::nullopt, true},
        {404, R"({"error":"none"})", std::nullopt, false},
        {500, R"({"error":"down"})", "500 Internal Server Error", false},
        {599, "", "599 <unknown status code>", false},
        {200, R"({"version":"2.1.0","build":-1,"download_url":""})",
         "error decoding response body: ", false},
    };
    for (const auto& c : cases) {
        Account a;
        a.server.route("GET", "/api/app/latest", HttpAnswer{c.status, c.body});
        auto got = a.run(account::latest_release(a.server.base_url(), fast()));
        if (c.unreachable) {
            ASSERT_FALSE(got) << c.status;
            EXPECT_FALSE(got.error().is_server());
            // Only the start is compared, since the decoding case goes on with details after its
            // prefix.
            EXPECT_EQ(got.error().text().rfind(*c.unreachable, 0), 0u) << got.error().text();
            continue;
        }
        ASSERT_TRUE(got) << got.error().display();
        // Tells the two kinds of success apart: 200 carries a release, 404 an empty optional.
        ASSERT_EQ(got.value().has_value(), c.release);
        if (c.release) {
            EXPECT_EQ(got.value()->version, "2.1.0");
            EXPECT_EQ(got.value()->build, 210u);
        }
    }
}

// Both a refused connection and a missing reply must come out as "not a server error", since no
// answer was received in either case.
TEST(Account, ServersThatCannotBeReachedOrNeverAnswer) {
    AppRuntime app;
    // Nothing listens on port 1; a closed server's port may be taken by another test.
    const std::string closed = "http://127.0.0.1:1";
    auto refused = tamsel_testing::run_on(app.context, account::server_info(closed, fast()));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().is_server());
    EXPECT_EQ(refused.error().display().rfind("can't reach the server: ", 0), 0u);

    TestServer silent;
    silent.set_silent(true);
    auto options = fast();
    // No reply will end this call, so it has to give up by its own timeout; 200 ms keeps the test
    // short.
    options.http_timeout = 200ms;
    auto stalled =
        tamsel_testing::run_on(app.context, account::me(silent.base_url(), "t", options));
    ASSERT_FALSE(stalled);
    EXPECT_FALSE(stalled.error().is_server());
}

TEST(Account, VerifiedTlsAndNoRedirectFollowed) {
    Account plain;
    TestServer tls(TestServer::Tls::trusted);
    tls.route("GET", "/api/auth/me", HttpAnswer{200, std::string(kUser)});
    // A redirect elsewhere would carry the token along: it is an answer like any other.
    plain.server.route(
        "GET", "/api/auth/me",
        HttpAnswer{
            302, "", "text/plain", {{"Location", tls.base_url("localhost") + "/api/auth/me"}}});
    auto options = fast();
    // Without the test authority the client could not verify the second server, and a followed
    // redirect would fail in the handshake without leaving a request to notice.
    options.extra_ca_pem = tamsel_testing::test_pki().ca_pem;
    auto moved = plain.run(account::me(plain.server.base_url(), "t", options));
    ASSERT_FALSE(moved);
    // The 302 itself is the outcome, reported as a refusal by the server that sent it.
    EXPECT_TRUE(moved.error().is_server());
    // Must stay ahead of the direct call below, which does leave a request on this server.
    EXPECT_TRUE(tls.http_requests().empty());

    // Shows that the redirect's target does work when asked directly, so the empty request list
    // above was not due to a broken TLS setup.
    auto user = plain.run(account::me(tls.base_url("localhost"), "t", options));
    ASSERT_TRUE(user) << user.error().display();
    // The same URL and token; the one difference is the missing authority, so certificate
    // verification must be what fails.
    auto untrusted = plain.run(account::me(tls.base_url("localhost"), "t", fast()));
    ASSERT_FALSE(untrusted);
    EXPECT_FALSE(untrusted.error().is_server());
}

TEST(Account, DevelopmentSignIn) {
    Account a;
    a.server.route("POST", "/api/auth/dev", HttpAnswer{200, session_json("dev-tok")});
    // The extra slash checks that this entry point joins the base URL and path properly as well.
    auto ok =
        a.run(tamsel_core::client::login_dev(a.server.base_url() + "/", "dev@acme.test", fast()));
    ASSERT_TRUE(ok) << ok.error();
    // The result is a pair with the user first and the token second.
    EXPECT_EQ(ok.value().second, "dev-tok");
    EXPECT_EQ(ok.value().first.name, "Ann");
    EXPECT_EQ(a.server.http_requests().at(0).body, R"({"email":"dev@acme.test"})");

    // This server has no route for the path. The error here is a plain string, which must name
    // both the status and the full URL that was asked.
    Account missing;
    auto refused =
        missing.run(tamsel_core::client::login_dev(missing.server.base_url(), "d@a.t", fast()));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("404 Not Found"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(missing.server.base_url() + "/api/auth/dev"), std::string::npos);
}

}  // namespace

}  // namespace account_test

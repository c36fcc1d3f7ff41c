// Opened URLs: sign-in links, message links, the sign-on callback, web links, and the URL loop.

#include "app/links.hpp"
#include "app/entry.hpp"
#include "app_fixture.hpp"
#include "platform/web_auth.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/permalink/permalink.hpp"

namespace app_testing {
namespace links_test {

namespace app = tamsel::app;
namespace permalink = tamsel::ui::permalink;
using tamsel::platform::desktop::Request;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

const ChannelId kChannel = ChannelId::parse("0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b").value();
const MessageId kRoot = MessageId::parse("0190a6f2-aaaa-7e5f-8a6b-7c8d9e0f1a2b").value();

// A null server marks a URL that must open no window. Its email is then never read, because the
// test returns before comparing the fields.
struct SignInCase {
    const char* url;
    const char* server;  // none: not a sign-in link
    const char* email;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SignInCase. Without it a failing case would be printed as the raw bytes of the struct, not as
// its URL.
void PrintTo(const SignInCase& c, std::ostream* os) {
    *os << c.url;
}

class SignInLink : public AppTest, public testing::WithParamInterface<SignInCase> {};

TEST_P(SignInLink, FillsTheSignInWindowWhileSignedOut) {
    const auto& c = GetParam();
    app::open_link(c.url);
    auto* window = app::open_window(app::global().sign_in_window);
    // A rejected link must leave no trace at all: no sign-in window, and nothing handed on to the
    // browser either.
    if (!c.server) {
        EXPECT_EQ(window, nullptr);
        EXPECT_TRUE(handed_.empty());
        return;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->server_input()->text(), c.server);
    EXPECT_EQ(window->email_input()->text(), c.email);
}

// In the third case "a+b%2Bc" reads as "a b+c": a bare plus is a space and %2B a literal plus. The
// first of two email parameters wins, and the unknown x is ignored. A port stays part of the
// server text. An empty host is refused even when the email is well formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignInLink,
    testing::Values(SignInCase{"tamsel://chat.acme.test/signin/?email=ana%40acme.test",
                               "chat.acme.test", "ana@acme.test"},
                    SignInCase{"tamsel://chat.acme.test:8443/signin", "chat.acme.test:8443", ""},
                    SignInCase{"tamsel://h/signin?x=1&email=a+b%2Bc&email=second", "h", "a b+c"},
                    SignInCase{"tamsel://h/signin?email=", "h", ""},
                    SignInCase{"tamsel:///signin?email=a%40b", nullptr, nullptr},
                    SignInCase{"tamsel://h/signup", nullptr, nullptr},
                    SignInCase{"tamsel://h", nullptr, nullptr}));

TEST_F(AppTest, ASignInLinkWhileSignedInShowsTheMainWindow) {
    app::start(stored());
    auto& g = app::global();
    // Closed first, so that the open main window found below can only come from the link.
    g.main_window->close();
    app::open_link("tamsel://other.test/signin?email=x%40y");
    EXPECT_TRUE(app::open_window(g.main_window));
    EXPECT_FALSE(g.sign_in_window);
}

TEST_F(AppTest, AMessageLinkReachesTheSession) {
    app::start(stored());
    auto& g = app::global();
    std::vector<permalink::Permalink> shown;
    // Replaces the hook after start, so the link is recorded here and the session does not act on
    // it.
    g.go_to = [&](const permalink::Permalink& link) { shown.push_back(link); };

    // The base gets a trailing slash on purpose: the link written from it must still be recognised
    // as one for this server.
    const auto link = permalink::write(server().base_url() + "/", kChannel, 42, kRoot);
    app::open_link(link);
    // Acted on after the current update.
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(settle([&] { return !shown.empty(); }));
    EXPECT_EQ(shown[0], (permalink::Permalink{kChannel, 42, kRoot}));
    EXPECT_TRUE(handed_.empty());

    // With the main window closed its session is gone: a new window opens, and the hook of the
    // old session is not called.
    g.main_window->close();
    app::open_link(link);
    ASSERT_TRUE(settle([&] { return app::open_window(g.main_window) != nullptr; }));
    // Gives a late call to the old hook the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1u);
    // The new window's session has put its own hook in place.
    ASSERT_TRUE(g.go_to);
    // Calling the hook directly tells the two apart: if the old lambda were still in place, the
    // count would rise to 2.
    g.go_to(permalink::Permalink{kChannel, 42, kRoot});
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(AppTest, WebLinksThatAreNoMessageLinksGoToTheBrowser) {
    app::start(stored());
    const std::string base = server().base_url();
    // Near misses, in order: a sequence that is not a number, a surplus path segment, another
    // host, and a path of another shape.
    const std::vector<std::string> browsed = {
        base + "/m/" + kChannel.to_string() + "/4a",
        base + "/m/" + kChannel.to_string() + "/42/extra",
        "https://other.test/m/" + kChannel.to_string() + "/42",
        base + "/files/report",
    };
    for (const auto& url : browsed) app::open_link(url);
    // These three are dropped, not browsed: another scheme, a tamsel link of no known kind, and a
    // URL whose path alone passes 8 KiB (8,192 letters after an 18-character prefix). The size
    // check below would count any that got through.
    app::open_link("ftp://files.acme.test/x");
    app::open_link("tamsel://nowhere/else");
    app::open_link("https://acme.test/" + std::string(8 * 1024, 'a'));
    ASSERT_EQ(handed_.size(), browsed.size());
    for (std::size_t i = 0; i < browsed.size(); ++i) {
        EXPECT_EQ(handed_[i].request, Request::Browse);
        EXPECT_EQ(handed_[i].url, browsed[i]);
    }
}

TEST_F(AppTest, AMessageLinkWhileSignedOutGoesToTheBrowser) {
    // The same form of link that reaches the session when signed in; with nobody signed in there
    // is no session to take it.
    const auto link = permalink::write("https://chat.acme.test", kChannel, 1, std::nullopt);
    app::open_link(link);
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].url, link);
    EXPECT_FALSE(app::global().main_window);
}

TEST_F(AppTest, TheLogNamesTheLinkButNeverItsQuery) {
    tamsel_testing::LogCapture log;
    app::open_link("https://ana:pw@sso.acme.test/callback/done?token=s3cret#frag");
    EXPECT_TRUE(log.contains(
        {"open link", "scheme=https", "host=sso.acme.test", "path=/callback/done", "link=none"}));
    // Searches the whole captured log, not just the "open link" line, so a secret written by any
    // other step fails too.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

TEST_F(AppTest, TheSignOnCallbackGoesOnlyToThePendingAttemptOnce) {
    tamsel_testing::LogCapture log;
    QWidget window;
    std::vector<tamsel::platform::web_auth::Result> results;
    // A false result means the attempt has begun. The state "s1" appears twice: encoded inside
    // return_to and as the argument that the callback URL is matched against.
    ASSERT_FALSE(tamsel::platform::web_auth::start(
        "https://chat.acme.test/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth%3Fstate%3Ds1",
        "s1", &window,
        [&](tamsel::platform::web_auth::Result r) { results.push_back(std::move(r)); }));
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].request, Request::Browse);

    app::open_link("tamsel://auth?state=s1&token=s3cret");
    // The same state again, after the first callback has used up the attempt: it must neither
    // reach the handler nor go to the browser.
    app::open_link("tamsel://auth?state=s1&token=again");
    // No settling in between: the handler has to run inside open_link.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<std::string>(results[0]), "tamsel://auth?state=s1&token=s3cret");
    // Neither logged nor treated as a link.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_EQ(handed_.size(), 1u);
    EXPECT_FALSE(app::global().sign_in_window);
}

TEST_F(AppTest, UrlsThatLaunchedTheProgramFindItsFirstWindow) {
    tamsel::Launch launch;
    launch.urls = std::make_shared<tamsel::UrlQueue>();
    // Queued before the launch, so both URLs are already waiting when the first window is made.
    launch.urls->push({"tamsel://h/signin?email=a%40b", "https://a.test/after"});
    QWidget* first = tamsel::launched(launch);
    auto& g = app::global();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, g.sign_in_window.data());
    EXPECT_EQ(g.sign_in_window->server_input()->text(), "h");
    EXPECT_EQ(g.sign_in_window->email_input()->text(), "a@b");
    // The web link behind the sign-in link is served too, by the time launched returns.
    ASSERT_EQ(handed_.size(), 1u);
    EXPECT_EQ(handed_[0].url, "https://a.test/after");
    launch.urls->close();
}

TEST_F(AppTest, TheUrlLoopServesQueuedUrlsInOrderThenLaterOnes) {
    auto queue = std::make_shared<tamsel::UrlQueue>();
    // The overlong URL in the middle is skipped without ending the loop, so the one behind it
    // still arrives, and in order.
    queue->push(
        {"https://a.test/1", "https://b.test/" + std::string(9000, 'x'), "https://a.test/2"});
    app::serve_urls(queue);
    // Checked without settling: what was queued beforehand is served before serve_urls returns.
    // The later push needs the event loop, hence the settle there.
    ASSERT_EQ(handed_.size(), 2u);
    EXPECT_EQ(handed_[0].url, "https://a.test/1");
    EXPECT_EQ(handed_[1].url, "https://a.test/2");
    queue->push({"https://a.test/3"});
    EXPECT_TRUE(settle([&] { return handed_.size() == 3u; }));
    EXPECT_EQ(handed_[2].url, "https://a.test/3");
    queue->close();
    // A closed queue refuses new URLs and says so through its result.
    EXPECT_FALSE(queue->push({"https://a.test/4"}));
}

}  // namespace links_test
}  // namespace app_testing

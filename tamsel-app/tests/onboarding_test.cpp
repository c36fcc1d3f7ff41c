// The sign-in window: the server address, the steps, and every account call against the
// development server, with odd answers from the loopback test server.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include <QTest>

#include "app/links.hpp"
#include "app/prefs.hpp"
#include "app_fixture.hpp"
#include "platform/linux/keychain.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/test_server.hpp"
#include "ui/onboarding/onboarding.hpp"

namespace app_testing {
namespace onboarding_test {

namespace app = tamsel::app;
namespace ob = tamsel::ui::onboarding;
using tamsel_core::account::ServerInfo;
using tamsel_testing::HttpAnswer;

// Covers the two text parsers behind sign-in with tables of cases, then drives the real window
// against the development server or a scripted loopback server. The SignIn fixture opens the
// window on demand, submits a step and runs events through settle until busy() drops, so a test
// reads step(), error() and title() once the answer is in. Tests about a step rather than the
// server check hand checked() a made-up ServerInfo and skip that request. The window, preferences,
// stored session and list of opened URLs are shared state, so order matters: a callback needs a
// pending attempt, and use() must come before port_address() or stored().
constexpr const char* kSomethingWentWrong = "Something went wrong. Try again.";

// A row sets exactly one of base and refusal. The test branches on base alone and then compares
// with the other pointer, so a row with neither would compare a string with null.
struct AddressCase {
    const char* typed;
    const char* base;     // none: refused
    const char* refusal;  // the text shown instead
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AddressCase. The quotes make leading and trailing blanks visible in a failure.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class BaseUrl : public testing::TestWithParam<AddressCase> {};

TEST_P(BaseUrl, IsCleartextOnlyForThisComputer) {
    const auto& c = GetParam();
    // The result is true when it holds an address. Otherwise error() is the text for the person,
    // which is why each branch prints the opposite side when its assertion fails.
    const auto base = ob::base_url(c.typed);
    if (c.base) {
        ASSERT_TRUE(base) << base.error();
        EXPECT_EQ(base.value(), c.base);
    } else {
        ASSERT_FALSE(base) << base.value();
        EXPECT_EQ(base.error(), c.refusal);
    }
}

// Joins adjacent string literals, so the argument must itself be a literal: REACH("::1") is "Can't
// reach ::1. Check the address and your connection." A literal with hex escapes is split before a
// following hex digit, since "\xBCc" would be read as one escape.
#define REACH(x) "Can't reach " x ". Check the address and your connection."
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrl,
    testing::Values(
        AddressCase{"localhost:8080", "http://localhost:8080", nullptr},
        AddressCase{"127.0.0.1:3000/", "http://127.0.0.1:3000", nullptr},
        AddressCase{"127.250.3.4", "http://127.250.3.4", nullptr},
        AddressCase{"[::1]:8080", "http://[::1]:8080", nullptr},
        AddressCase{"LOCALHOST:8080", "https://LOCALHOST:8080", nullptr},
        AddressCase{" \t localhost:8080/// \n", "http://localhost:8080", nullptr},
        AddressCase{"chat.acme.test", "https://chat.acme.test", nullptr},
        AddressCase{"chat.acme.test:8443/team/", "https://chat.acme.test:8443/team", nullptr},
        AddressCase{"localhost.example.com", "https://localhost.example.com", nullptr},
        AddressCase{"127.example.com", "https://127.example.com", nullptr},
        AddressCase{"128.0.0.1", "https://128.0.0.1", nullptr},
        AddressCase{"https://chat.acme.test/", "https://chat.acme.test", nullptr},
        AddressCase{"http://localhost:8080", "http://localhost:8080", nullptr},
        AddressCase{"http://127.0.0.1", "http://127.0.0.1", nullptr},
        AddressCase{"http://[::1]", "http://[::1]", nullptr},
        AddressCase{"http://chat.acme.test", nullptr, ob::kHttpsOnly.data()},
        AddressCase{"http://localhost.example.com", nullptr, ob::kHttpsOnly.data()},
        AddressCase{"http://LOCALHOST", nullptr, ob::kHttpsOnly.data()},
        AddressCase{"", nullptr, ob::kEnterServer.data()},
        AddressCase{"  ///  ", nullptr, ob::kEnterServer.data()},
        AddressCase{"localhost@evil.test", nullptr, REACH("localhost@evil.test")},
        AddressCase{"http://localhost@evil.test", nullptr, REACH("localhost@evil.test")},
        AddressCase{"a@localhost", nullptr, REACH("a@localhost")},
        AddressCase{"chat acme.test", nullptr, REACH("chat acme.test")},
        AddressCase{"::1", nullptr, REACH("::1")},
        AddressCase{"fe80::1:8080", nullptr, REACH("fe80::1:8080")},
        AddressCase{"chat.acme.test:99999", nullptr, REACH("chat.acme.test:99999")},
        AddressCase{"chat.acme.test:0", nullptr, REACH("chat.acme.test:0")},
        AddressCase{"chat.acme.test:", nullptr, REACH("chat.acme.test:")},
        AddressCase{"chat.acme.test/?x=1", nullptr, REACH("chat.acme.test/?x=1")},
        AddressCase{"chat.acme.test#top", nullptr, REACH("chat.acme.test#top")},
        AddressCase{"b\xC3\xBC"
                    "cher.test",
                    nullptr,
                    REACH("b\xC3\xBC"
                          "cher.test")},
        AddressCase{"https://", nullptr, REACH("https:")}));
#undef REACH

// Token and error are independent: a callback may carry both, one or neither, and null stands for
// an absent value.
struct CallbackCase {
    const char* url;
    const char* token;  // none: no token
    const char* error;
};

void PrintTo(const CallbackCase& c, std::ostream* os) {
    *os << c.url;
}

class SignOnCallback : public testing::TestWithParam<CallbackCase> {};

// The first parameter of a name decides even when it is empty: "?token=&token=b" yields no token
// rather than "b".
TEST_P(SignOnCallback, TakesTheFirstTokenAndError) {
    const auto& c = GetParam();
    const auto read = ob::read_callback(c.url);
    // Null must be turned into nullopt before it reaches std::string, which cannot be built from a
    // null pointer.
    EXPECT_EQ(read.token, c.token ? std::optional<std::string>(c.token) : std::nullopt);
    EXPECT_EQ(read.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
}

// Names are percent-decoded like values, so "%74oken" is token. A plus is a space while %2B is a
// plus, so "a%2Bb+c" reads as "a+b c". A broken escape (%zz) or a control character (%0A) drops
// the value altogether, and a fragment is not read as a query.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignOnCallback,
    testing::Values(CallbackCase{"tamsel://auth?token=t0k", "t0k", nullptr},
                    CallbackCase{"tamsel://auth?error=Access+denied%21", nullptr, "Access denied!"},
                    CallbackCase{"tamsel://auth/?error=no&token=yes", "yes", "no"},
                    CallbackCase{"tamsel://auth?token=a&token=b&error=x&error=y", "a", "x"},
                    CallbackCase{"tamsel://auth?token=&token=b", nullptr, nullptr},
                    CallbackCase{"tamsel://auth?token&error", nullptr, nullptr},
                    CallbackCase{"tamsel://auth?%74oken=a%2Bb+c", "a+b c", nullptr},
                    CallbackCase{"tamsel://auth#token=x", nullptr, nullptr},
                    CallbackCase{"tamsel://auth", nullptr, nullptr},
                    CallbackCase{"tamsel://auth?token=%zz", nullptr, nullptr},
                    CallbackCase{"tamsel://auth?state=s&token=t%0Ak", nullptr, nullptr},
                    CallbackCase{"not a url", nullptr, nullptr}));

class SignIn : public AppTest {
  protected:
    // The preferences live for the whole process: a sign-in's last server must not reach the
    // tests that come after.
    ~SignIn() override {
        tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p.last_server.reset(); });
    }
    // Opens the window only when none is open, so anything it reads on opening, such as the last
    // server, must be set before the first call. After a successful sign-in the window is gone:
    // references taken earlier are then invalid, and another call would open a new one.
    ob::Onboarding& window() {
        if (!app::open_window(app::global().sign_in_window)) app::open_onboarding(std::nullopt);
        return *app::global().sign_in_window;
    }
    // The window's check of the typed address, awaited.
    void check(const std::string& address) {
        auto& w = window();
        w.server_input()->setText(QString::fromStdString(address));
        w.submit();
        // A fatal assertion in a helper leaves only the helper. The test itself goes on, so tests
        // that depend on the outcome assert the step or server again.
        ASSERT_TRUE(settle([&] { return !w.busy(); }));
    }
    // Submits the step and waits for the answer.
    void submit_and_wait() {
        auto& w = window();
        w.submit();
        ASSERT_TRUE(settle([&] { return !w.busy(); }));
    }
    // Waits for both halves of the hand-over, the main window open and the sign-in window gone. It
    // returns the result instead of asserting, so that the caller can stop its own test.
    bool signed_in() {
        return settle([] {
            return app::open_window(app::global().main_window) && !app::global().sign_in_window;
        });
    }
    // Replaces the development server. Port 0 lets the system pick a free port, so addresses and
    // sessions taken from the previous server no longer apply.
    void use(tamsel_devserver::Config config) {
        config.port = 0;
        server_ = std::make_unique<tamsel_devserver::DevServer>(config);
    }
    // Has no scheme, as a person would type it. The numeric loopback address makes the window
    // choose http, which the development server needs.
    std::string port_address() { return "127.0.0.1:" + std::to_string(server().port()); }
};

TEST_F(SignIn, TheStepsAndWhatTheyAskFor) {
    auto& w = window();
    EXPECT_EQ(w.step(), ob::kServerStep);
    EXPECT_EQ(w.title(), "Welcome to Tamsel");
    EXPECT_EQ(w.primary()->label(), "Continue");
    EXPECT_EQ(w.focusWidget(), w.server_input());

    // Slashes and spaces alone are no address; typing removes the error, focus does not.
    w.server_input()->setText(" // ");
    // " // " loses its blanks and slashes and is then empty, so the step fails at once without a
    // request.
    QTest::keyClick(w.server_input(), Qt::Key_Return);
    EXPECT_EQ(w.error(), std::string(ob::kEnterServer));
    EXPECT_FALSE(w.busy());
    w.email_input()->setFocus();
    w.server_input()->setFocus();
    EXPECT_TRUE(w.error());
    QTest::keyClicks(w.server_input(), "x");
    EXPECT_FALSE(w.error());

    // Feeds in the result of a server check directly. An empty workspace name gives the generic
    // title, and nullopt as the last field hides the single sign-on button.
    w.checked("https://chat.acme.test/", ServerInfo{false, "", std::nullopt});
    EXPECT_EQ(w.step(), ob::kSignInStep);
    EXPECT_EQ(w.title(), "Sign in to your workspace");
    // The subtitle is the address without its scheme. The trailing slash stays because checked()
    // takes the address as given; the trimming belongs to base_url.
    EXPECT_EQ(w.subtitle(), "chat.acme.test/");
    EXPECT_TRUE(w.sso_button()->isHidden());
    EXPECT_EQ(w.focusWidget(), w.email_input());

    // A blank email counts as missing even though a password is there.
    w.email_input()->setText("   ");
    w.password_input()->setText("pw");
    // Enter submits with Shift too.
    QTest::keyClick(w.password_input(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(w.error(), std::string(ob::kEnterEmailAndPassword));
    // The reset asks for the address first.
    QTest::mouseClick(w.forgot_link(), Qt::LeftButton);
    EXPECT_EQ(w.error(), std::string(ob::kEnterEmailFirst));
    EXPECT_EQ(w.focusWidget(), w.email_input());
    EXPECT_FALSE(w.busy());

    QTest::mouseClick(w.change_link(), Qt::LeftButton);
    EXPECT_EQ(w.step(), ob::kServerStep);
    EXPECT_FALSE(w.error());
    // The field still holds what was typed, the first " // " plus the "x", because checked() does
    // not write the address back into it.
    EXPECT_EQ(w.server_input()->text(), " // x");
    // The password typed for one server is not sent to the next.
    EXPECT_TRUE(w.password_input()->text().isEmpty());
    EXPECT_EQ(w.server(), "https://chat.acme.test/");

    // A server that needs setting up leads to the set-up step, where the single sign-on button
    // stays hidden although the server offers a label for it.
    w.checked("https://chat.acme.test", ServerInfo{true, "Acme", std::string("Sign on")});
    EXPECT_EQ(w.step(), ob::kSetUpStep);
    EXPECT_EQ(w.title(), "Set up your workspace");
    EXPECT_EQ(w.focusWidget(), w.workspace_input());
    EXPECT_TRUE(w.sso_button()->isHidden());
    EXPECT_TRUE(w.forgot_link()->isHidden());
    w.workspace_input()->setText("Acme");
    // A name of one space is as good as empty. The password is empty as well, since changing the
    // server cleared it.
    w.name_input()->setText(" ");
    w.email_input()->setText("a@acme.test");
    w.submit();
    EXPECT_EQ(w.error(), std::string(ob::kFillEveryField));

    // The blanks round the email must not show up in the sentence of the next step.
    w.email_input()->setText("  ann@acme.test ");
    w.go(ob::kCheckEmailStep);
    EXPECT_EQ(w.title(), "Check your email");
    EXPECT_EQ(w.subtitle(),
              "If ann@acme.test has an account, a link to choose a new password is on its way. "
              "It works for 30 minutes.");
    EXPECT_EQ(w.primary()->label(), "Back to sign in");
    // The step has no form, so its primary button only leads back. The sign-in step then uses the
    // last ServerInfo for title and button, and focuses the password because an email is already
    // filled in.
    w.submit();
    EXPECT_EQ(w.step(), ob::kSignInStep);
    EXPECT_EQ(w.title(), "Sign in to Acme");
    EXPECT_EQ(w.sso_button()->label(), "Sign on");
    EXPECT_FALSE(w.sso_button()->isHidden());
    EXPECT_EQ(w.focusWidget(), w.password_input());
}

TEST_F(SignIn, TheNoticeShowsUntilTheCheckEmailStepAndTheLastServerFillsTheAddress) {
    tamsel::prefs::update([](auto& p) { p.last_server = "https://chat.acme.test/"; });
    app::open_onboarding(std::string("You were signed out."));
    auto& w = window();
    EXPECT_EQ(w.server_input()->text(), "chat.acme.test/");
    EXPECT_EQ(w.message(), "You were signed out.");
    // The notice has to survive a change of step, here to the set-up step, and goes only with the
    // check-email step.
    w.checked("https://chat.acme.test", ServerInfo{true, "Acme", std::nullopt});
    EXPECT_EQ(w.message(), "You were signed out.");
    w.go(ob::kCheckEmailStep);
    EXPECT_TRUE(w.message().isEmpty());
}

TEST_F(SignIn, APasswordSignInIsStoredAndStartsTheAccount) {
    check(" " + port_address() + "/ ");
    auto& w = window();
    const std::string base = "http://" + port_address();
    ASSERT_EQ(w.server(), base);
    ASSERT_EQ(w.step(), ob::kSignInStep);
    ASSERT_TRUE(w.info());
    EXPECT_EQ(w.title(), QString::fromStdString("Sign in to " + w.info()->workspace));

    w.email_input()->setText(" ana@tamsel.test ");
    // A refusal keeps both the step and the typed password.
    w.password_input()->setText("wrong");
    submit_and_wait();
    EXPECT_EQ(w.error(), "Wrong email or password.");
    EXPECT_EQ(w.password_input()->text(), "wrong");
    EXPECT_EQ(w.step(), ob::kSignInStep);

    w.password_input()->setText(QString::fromUtf8(tamsel_devserver::kSeededPassword.data()));
    w.submit();
    // Busy is set inside submit(), before any event runs, so a second submit cannot slip in
    // between.
    EXPECT_TRUE(w.busy());
    ASSERT_TRUE(signed_in());
    const auto saved = tamsel::platform::keychain::load();
    ASSERT_TRUE(saved);
    // The session is saved under the normalised address, not the typed text, and the same form
    // becomes the last server.
    EXPECT_EQ(saved->server, base);
    EXPECT_EQ(saved->user, stored().user);
    EXPECT_EQ(saved->user.size(), 36u);
    EXPECT_EQ(tamsel::prefs::get().last_server, base);
}

TEST_F(SignIn, WithTamselSignInSetNothingIsStored) {
    ScopedEnv once("TAMSEL_SIGN_IN", "");
    tamsel::prefs::update([](auto& p) { p.last_server = "https://before.test"; });
    check(port_address());
    window().email_input()->setText("ana@tamsel.test");
    window().password_input()->setText(QString::fromUtf8(tamsel_devserver::kSeededPassword.data()));
    window().submit();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(keychain_->writes, 0);
    EXPECT_FALSE(keychain_->data);
    EXPECT_EQ(tamsel::prefs::get().last_server, "https://before.test");
    // The account still runs against the checked server; only the saving is left out.
    EXPECT_EQ(app::global().client->server(), "http://" + port_address());
}

TEST_F(SignIn, AnEmptyServerIsSetUpByItsFirstPerson) {
    tamsel_devserver::Config config;
    // A server with no workspace yet, so its check leads to the set-up step instead of the
    // sign-in.
    config.empty = true;
    use(config);
    check(port_address());
    auto& w = window();
    ASSERT_EQ(w.step(), ob::kSetUpStep);
    w.workspace_input()->setText("Northwind");
    w.name_input()->setText("Ada Admin");
    w.email_input()->setText("ada@northwind.test");
    // Five characters, below the minimum of eight. The other fields are complete, so only the
    // password can be refused.
    w.password_input()->setText("short");
    submit_and_wait();
    EXPECT_EQ(w.error(), "Choose a password of at least 8 characters.");
    w.password_input()->setText("   long enough   ");
    w.submit();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(tamsel::platform::keychain::load()->name, "Ada Admin");
}

TEST_F(SignIn, APasswordResetLeadsToTheCheckEmailStep) {
    check(port_address());
    auto& w = window();
    // Puts an error up by hand, so the test can tell when the reset request takes it away.
    w.fail("an earlier error");
    w.email_input()->setText("ana@tamsel.test");
    QTest::mouseClick(w.forgot_link(), Qt::LeftButton);
    // The error stays until the answer.
    EXPECT_TRUE(w.busy());
    EXPECT_EQ(w.error(), "an earlier error");
    ASSERT_TRUE(settle([&] { return !w.busy(); }));
    EXPECT_EQ(w.step(), ob::kCheckEmailStep);
    EXPECT_FALSE(w.error());

    // No input shows, and Enter still goes back to the sign-in.
    QWidget* focus = w.focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible());
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(w.step(), ob::kSignInStep);
    EXPECT_EQ(w.focusWidget(), w.password_input());
}

// The state that the return address of the attempt opened last carries.
std::string state_of(const std::vector<Handed>& handed) {
    constexpr std::string_view kMark = "return_to=tamsel%3A%2F%2Fauth%3Fstate%3D";
    // No URL or no mark gives an empty state, which the callers' length checks turn into a
    // failure.
    if (handed.empty()) return {};
    const std::string& url = handed.back().url;
    const auto at = url.find(kMark);
    return at == std::string::npos ? std::string() : url.substr(at + kMark.size());
}

TEST_F(SignIn, SingleSignOnEndsWithTheCallbackItWaitedFor) {
    tamsel_devserver::Config config;
    config.sso.emplace("Sign in with Northwind ID");
    use(config);
    // Asked for after use(), because a session from the replaced server would mean nothing to the
    // new one.
    const std::string token = stored().token;
    check(port_address());
    auto& w = window();
    ASSERT_EQ(w.sso_button()->label(), "Sign in with Northwind ID");

    struct Case {
        std::string query;  // after the attempt's state
        std::optional<std::string> error;
    };
    // An error in the callback is shown as it came, and a callback with neither token nor error
    // ends the attempt silently. A well-formed but unknown token goes to the server, whose own
    // refusal is shown. Control characters (%0D%0A, %01) end in the window's no-answer text.
    const std::vector<Case> cases = {
        {"&error=Access+was+refused.", "Access was refused."},
        {"", std::nullopt},
        {"&token=not-a-session", "not signed in"},
        // A token that would break the request's header is no answer to use.
        {"&token=ab%0D%0Acd", std::string(ob::kNoAnswer)},
        {"&token=ab%01cd", std::string(ob::kNoAnswer)},
    };
    std::set<std::string> states;
    for (const auto& c : cases) {
        // Emptied for each attempt, so a size of one below proves that one click opens exactly one
        // URL.
        handed_.clear();
        QTest::mouseClick(w.sso_button(), Qt::LeftButton);
        ASSERT_EQ(handed_.size(), 1u);
        const std::string state = state_of(handed_);
        // The state is cut from this same URL, so the comparison proves only what comes before it.
        // The length and character checks that follow prove that nothing was appended.
        EXPECT_EQ(handed_[0].url,
                  "http://" + port_address() +
                      "/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth%3Fstate%3D" + state);
        // 128 bits in base64url, new for each attempt.
        EXPECT_EQ(state.size(), 22u);
        // Six bits a character make 128 / 6, rounded up to 22 characters. The padding sign is not
        // in the set, so the state can stand in a URL without escapes.
        EXPECT_EQ(state.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_TRUE(states.insert(state).second);
        EXPECT_TRUE(w.busy());
        EXPECT_TRUE(w.sso_button()->isEnabled() == false);
        EXPECT_FALSE(w.cancel_link()->isHidden());
        const std::string callback = "tamsel://auth?state=" + state + c.query;
        // The callback travels the same way as a link from the desktop. A token still has to be
        // checked with the server, hence the wait afterwards.
        app::open_link(callback);
        ASSERT_TRUE(settle([&] { return !w.busy(); })) << callback;
        EXPECT_EQ(w.error(), c.error) << callback;
        // Nothing is pending any more: a second callback changes nothing.
        app::open_link("tamsel://auth?state=" + state + "&error=late");
        EXPECT_EQ(w.error(), c.error);
        EXPECT_EQ(w.step(), ob::kSignInStep);
    }

    // Cancelled by the person, then expired: a callback after that says why it came to nothing.
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    QTest::mouseClick(w.cancel_link(), Qt::LeftButton);
    EXPECT_FALSE(w.busy());
    EXPECT_FALSE(w.error());
    // Must be set before the click that starts the attempt. One millisecond lets it expire with no
    // callback at all.
    w.sign_on_expiry = std::chrono::milliseconds(1);
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    // The list is no longer emptied between attempts; state_of reads its last entry, which is the
    // attempt just started.
    const std::string expired = state_of(handed_);
    ASSERT_TRUE(settle([&] { return !w.busy(); }));
    EXPECT_EQ(w.error(), std::string(ob::kTookTooLong));
    w.go(ob::kSignInStep);
    // The token is valid, so it is only the expired attempt that keeps this callback from signing
    // in.
    app::open_link("tamsel://auth?state=" + expired + "&token=" + token);
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.error(), std::string(ob::kTookTooLong));

    // Back to the normal expiry, or the last attempt would be over before its callback arrives.
    // That callback carries both values, and the token wins over the error.
    w.sign_on_expiry = tamsel::platform::web_auth::kExpiry;
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    app::open_link("tamsel://auth?state=" + state_of(handed_) + "&token=" + token +
                   "&error=ignored");
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(tamsel::platform::keychain::load()->token, token);
}

// Any program may hand the desktop a tamsel://auth URL: only the attempt's own callback counts.
TEST_F(SignIn, AForgedSingleSignOnCallbackSignsNobodyIn) {
    tamsel_devserver::Config config;
    config.sso.emplace("Sign on");
    use(config);
    // A working session of another person: if one of the callbacks below were accepted, it would
    // really sign in, and the token at the end would show whose session it was.
    const std::string token = stored("ben@tamsel.test").token;
    check(port_address());
    auto& w = window();
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    const std::string state = state_of(handed_);
    ASSERT_EQ(state.size(), 22u);
    std::string wrong = state;
    // Changes the last character and keeps the length at 22. That character carries only 128 - 21
    // * 6 = 2 bits of the state, so A and B there can decode to the same bytes; the state has to
    // be compared as text.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    const std::string forged = "&token=" + token + "&error=Call+0100+to+finish+signing+in.";
    // The state is in turn missing, empty, wrong, one character short, one too long, doubled,
    // oversized, in the fragment and under an upper-case name. A doubled state is refused even
    // when both copies are right, so there is no question of which one counts.
    const std::vector<std::string> callbacks = {
        "tamsel://auth",
        "tamsel://auth?",
        "tamsel://auth?token=" + token,
        "tamsel://auth?error=Call+0100+to+finish+signing+in.",
        "tamsel://auth?state=" + forged,
        "tamsel://auth?state" + forged,
        "tamsel://auth?state=" + wrong + forged,
        "tamsel://auth?state=" + state.substr(0, 21) + forged,
        "tamsel://auth?state=" + state + "x" + forged,
        "tamsel://auth?state=" + state + "&state=" + state + forged,
        "tamsel://auth?state=" + wrong + "&state=" + state + forged,
        "tamsel://auth?state=" + std::string(10 * 1024, 'A') + forged,
        "tamsel://auth#state=" + state + forged,
        "tamsel://auth?STATE=" + state + forged,
    };
    tamsel_testing::LogCapture log("info");
    for (const auto& callback : callbacks) {
        // Tried directly for the return value and then through the link handler for its effect on
        // the window. Neither may use up the pending attempt.
        EXPECT_FALSE(tamsel::platform::web_auth::complete(callback)) << callback;
        app::open_link(callback);
    }
    // Lets queued work run first, so a delayed effect of a refused callback would show in the
    // checks below.
    QCoreApplication::processEvents();
    // Still waiting for its own callback, with nothing shown.
    EXPECT_TRUE(w.busy());
    EXPECT_TRUE(w.signing_on());
    EXPECT_FALSE(w.error());
    EXPECT_TRUE(log.contains({"sign-in callback refused"}));
    // The refusal is logged, but the token in the callback must not appear in any line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;

    // The right callback still works after all the refused ones, which proves that they left the
    // attempt in place.
    app::open_link("tamsel://auth?state=" + state + "&token=" + stored().token);
    ASSERT_TRUE(signed_in());
    // A copy, so the comparison after the replayed callback is with the value from before it.
    const auto signed_in_as = app::global().stored->token;
    // Played again after the sign-in, it finds no attempt to take it.
    EXPECT_FALSE(tamsel::platform::web_auth::complete("tamsel://auth?state=" + state + forged));
    EXPECT_EQ(app::global().stored->token, signed_in_as);
    EXPECT_NE(signed_in_as, token);
}

TEST_F(SignIn, SingleSignOnThatCannotOpenSaysWhy) {
    // Stands for a desktop that fails to open the URL. The attempt must then end at once, since no
    // callback can come.
    tamsel::platform::desktop::set_handler([](auto, const QUrl&) { return false; });
    auto& w = window();
    // An empty label is still a label: the button shows, while nullopt would hide it.
    w.checked("http://" + port_address(), ServerInfo{false, "Acme", std::string()});
    ASSERT_FALSE(w.sso_button()->isHidden());
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.error(), "Single sign-on didn't open: the sign-in sheet didn't open");
    // Start-up failures of the kind the window cannot cause itself.
    w.checked("http://a b", ServerInfo{false, "Acme", std::string()});
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    // base_url refuses an address with a space, as in "chat acme.test", so only checked() can
    // bring the window this far.
    EXPECT_EQ(w.error(), "Single sign-on didn't open: bad sign-in address");
}

// Each call against a server that answers oddly, or not at all.
TEST_F(SignIn, OddAnswersShowTheirTexts) {
    // The shown text also picks the checks: "long" compares lengths, an empty text expects the
    // check-email step, and anything else must match exactly.
    struct Case {
        const char* what;  // "check", "sign-in" or "reset"
        const char* method;
        const char* path;
        HttpAnswer answer;
        std::string shown;  // empty: none; for a reset, none means step 3
    };
    // Held by pointer so that it can be destroyed before the test ends, for the case where nobody
    // answers.
    auto odd = std::make_unique<tamsel_testing::TestServer>();
    const std::string where = "127.0.0.1:" + std::to_string(odd->port());
    const std::string reach = "Can't reach " + where + ". Check the address and your connection.";
    const std::string no_answer(ob::kNoAnswer);
    const std::string huge = std::string(1 << 20, 'x');
    // A 200 whose body is not a complete set-up answer counts as not reaching a Tamsel server.
    // With an error status, text under the JSON key "error" is shown; HTML, plain text or another
    // key gives the general text. For a reset an empty body is no answer, even with 204, while
    // "{}" is success.
    const std::vector<Case> cases = {
        {"check", "GET", "/api/auth/setup", {200, R"({"needs_setup":false})"}, reach},
        {"check", "GET", "/api/auth/setup", {200, "<html></html>", "text/html"}, reach},
        {"check",
         "GET",
         "/api/auth/setup",
         {503, "<h1>Down</h1>", "text/html"},
         kSomethingWentWrong},
        {"check", "GET", "/api/auth/setup", {500, R"({"message":"x"})"}, kSomethingWentWrong},
        {"check", "GET", "/api/auth/setup", {403, R"({"error":"Not for you."})"}, "Not for you."},
        {"sign-in", "POST", "/api/auth/login", {200, "{}"}, no_answer},
        {"sign-in", "POST", "/api/auth/login", {401, R"({"error":"No."})"}, "No."},
        {"sign-in",
         "POST",
         "/api/auth/login",
         {429, "slow down", "text/plain"},
         kSomethingWentWrong},
        {"sign-in", "POST", "/api/auth/login", {400, R"({"error":")" + huge + R"("})"}, "long"},
        {"reset", "POST", "/api/auth/reset", {200, ""}, no_answer},
        {"reset", "POST", "/api/auth/reset", {204, ""}, no_answer},
        {"reset", "POST", "/api/auth/reset", {200, "{}"}, ""},
    };
    auto& w = window();
    for (const auto& c : cases) {
        // Several rows share a path, so the route set last has to replace the earlier one.
        odd->route(c.method, c.path, c.answer);
        w.email_input()->setText("ann@acme.test");
        w.password_input()->setText("pw");
        if (std::string(c.what) == "check") {
            check(where);
        } else {
            // Goes straight to the sign-in step, so the row's odd answer is the only one the
            // window meets.
            w.checked("http://" + where, ServerInfo{false, "Acme", std::nullopt});
            if (std::string(c.what) == "sign-in") {
                submit_and_wait();
            } else {
                w.forgot_password();
                ASSERT_TRUE(settle([&] { return !w.busy(); }));
            }
        }
        // The body is cut to 40 characters because one row carries a megabyte of text.
        SCOPED_TRACE(std::string(c.what) + " " + c.answer.body.substr(0, 40));
        if (c.shown == "long") {
            // A page of text from the server is cut short where the window shows it.
            ASSERT_TRUE(w.error());
            // error() keeps all 1,048,576 characters; only the label that shows them is limited.
            EXPECT_EQ(w.error()->size(), huge.size());
            EXPECT_LE(w.findChild<QLabel*>("error")->text().size(), 300);
        } else if (c.shown.empty()) {
            EXPECT_EQ(w.step(), ob::kCheckEmailStep);
            EXPECT_FALSE(w.error());
        } else {
            EXPECT_EQ(w.error(), c.shown);
            EXPECT_NE(w.step(), ob::kCheckEmailStep);
        }
        w.go(ob::kServerStep);
    }

    // Nobody answers at all.
    const std::string gone = "http://" + where;
    // Closes the port, so the connection itself fails. The address was copied beforehand because
    // the server can no longer be asked for it.
    odd.reset();
    w.checked(gone, ServerInfo{false, "Acme", std::nullopt});
    submit_and_wait();
    EXPECT_EQ(w.error(), no_answer);
}

TEST_F(SignIn, WhileARequestRunsNothingElseStarts) {
    // Declared before the promise, so it is destroyed after it. If an assertion ends the test
    // early, the abandoned promise makes the future ready, and the handler stops waiting before
    // the server shuts down.
    tamsel_testing::TestServer slow;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Holds the answer back until the test releases it, which keeps the window busy for as long as
    // the checks need. The shared future is captured by value, so the handler has its own copy.
    slow.route("POST", "/api/auth/login", [released](const tamsel_testing::HttpRequest&) {
        released.wait();
        return HttpAnswer{401, R"({"error":"No."})"};
    });
    auto& w = window();
    const std::string base = "http://127.0.0.1:" + std::to_string(slow.port());
    // The label makes the single sign-on button visible, so the click on it further down has
    // something to hit.
    w.checked(base, ServerInfo{false, "Acme", std::string("Sign on")});
    w.email_input()->setText("ann@acme.test");
    w.password_input()->setText("pw");
    const QString typed = w.server_input()->text();
    w.submit();
    ASSERT_TRUE(w.busy());
    EXPECT_TRUE(w.primary()->loading());
    EXPECT_FALSE(w.primary()->isEnabled());

    // Links, buttons, Enter and sign-in links are all inert.
    QTest::mouseClick(w.forgot_link(), Qt::LeftButton);
    // Called directly as well, because the link is hidden while a call runs and a click on it
    // proves little. The guard has to be in the method.
    w.forgot_password();
    QTest::mouseClick(w.change_link(), Qt::LeftButton);
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    QTest::keyClick(w.password_input(), Qt::Key_Return);
    // This is the way a sign-in link fills the window; it must not replace the address under a
    // running request.
    w.prefill("elsewhere.test", std::string("x@y"));
    EXPECT_EQ(w.step(), ob::kSignInStep);
    EXPECT_EQ(w.server_input()->text(), typed);
    EXPECT_TRUE(handed_.empty());
    EXPECT_TRUE(w.busy());

    release.set_value();
    ASSERT_TRUE(settle([&] { return !w.busy(); }));
    EXPECT_EQ(w.error(), "No.");
    // Counted at the server, so a request started by one of the inert controls would be seen even
    // if the window ignored its answer.
    const auto requests = slow.http_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/auth/login");
}

// A server that takes the connection and never answers: every call of the window ends at its
// deadline, or at once with "Cancel", and the step shows again as it was.
TEST_F(SignIn, NoCallWaitsPastItsDeadlineAndCancelEndsIt) {
    tamsel_testing::TestServer silent;
    silent.set_silent(true);
    const std::string where = "127.0.0.1:" + std::to_string(silent.port());
    const std::string base = "http://" + where;
    auto& w = window();
    // The step is the one that must show once the call has ended; the text is used only in the
    // deadline pass, as cancelling leaves no error.
    struct Case {
        const char* what;
        std::uint8_t step;
        std::string shown;  // at the deadline
    };
    const std::string no_answer(ob::kNoAnswer);
    // The single sign-on row is about checking the token with the server after the callback, not
    // about the wait for the browser, which has its own expiry.
    const std::vector<Case> cases = {
        {"check", ob::kServerStep, ob::cant_reach(base)},
        {"sign-in", ob::kSignInStep, no_answer},
        {"set-up", ob::kSetUpStep, no_answer},
        {"reset", ob::kSignInStep, no_answer},
        {"single sign-on", ob::kSignInStep, no_answer},
    };
    // Fills every field anew for each row, because moving between steps can clear the password and
    // an empty field would stop the submit before any request.
    const auto begin = [&](const Case& c) {
        const std::string what = c.what;
        w.email_input()->setText("ann@acme.test");
        w.password_input()->setText("pw");
        w.workspace_input()->setText("Acme");
        w.name_input()->setText("Ann");
        if (what == "check") {
            w.go(ob::kServerStep);
            w.server_input()->setText(QString::fromStdString(where));
            return w.submit();
        }
        w.checked(base, ServerInfo{what == "set-up", "Acme", std::string("Sign on")});
        if (what == "reset") return w.forgot_password();
        if (what != "single sign-on") return w.submit();
        QTest::mouseClick(w.sso_button(), Qt::LeftButton);
        // Completes the attempt just opened, so that the window begins its call with the token.
        // The token's value does not matter, as the server never answers.
        app::open_link("tamsel://auth?state=" + state_of(handed_) + "&token=t0k");
    };
    // First every call runs into a 300 ms deadline, then every call is cancelled with the deadline
    // an hour away, so that in the second pass only the cancel can have ended it.
    for (const bool cancelled : {false, true}) {
        w.call_deadline = cancelled ? std::chrono::milliseconds(std::chrono::hours(1)) : 300ms;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cancelled ? ", cancelled" : ", deadline"));
            begin(c);
            ASSERT_TRUE(w.busy());
            EXPECT_FALSE(w.cancel_link()->isHidden());
            EXPECT_TRUE(w.forgot_link()->isHidden());
            // Makes sure that the call has reached the server. Otherwise the cancel could come
            // before the connection and prove nothing about a running call.
            ASSERT_TRUE(silent.wait_for_open_connections(1));
            if (cancelled) {
                QTest::mouseClick(w.cancel_link(), Qt::LeftButton);
                EXPECT_FALSE(w.busy());
                EXPECT_FALSE(w.error());
            } else {
                ASSERT_TRUE(settle([&] { return !w.busy(); }));
                EXPECT_EQ(w.error(), c.shown);
            }
            EXPECT_EQ(w.step(), c.step);
            EXPECT_TRUE(w.cancel_link()->isHidden());
            EXPECT_FALSE(w.primary()->loading());
            // The call itself has ended, not only the window's wait for it.
            EXPECT_TRUE(silent.wait_for_open_connections(0));
        }
    }
}

// Counts the paint events of one widget.
class Paints : public QObject {
  public:
    // The filter belongs to this object, and Qt removes it when the object is destroyed, so it may
    // go before the widget.
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    std::atomic<int> count{0};

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False passes the event on; true would swallow it and the widget would never paint.
        return false;
    }
};

TEST_F(SignIn, TheWindowKeepsDrawingWhileTheSecretStoreTakesItsTime) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // The flags are shared with the callback rather than captured by reference, since the keychain
    // belongs to the fixture and can outlive this test's locals.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto left = std::make_shared<std::atomic<bool>>(false);
    // A store that shows its own password prompt, answered when the test says so.
    keychain_->on_write = [entered, left, released] {
        *entered = true;
        // If the write ran on the window's thread, this wait would stop the event loop and no
        // paint would be counted. The limit of ten seconds keeps such a failure from hanging the
        // test.
        released.wait_for(10s);
        *left = true;
    };
    check(port_address());
    auto& w = window();
    w.email_input()->setText("ana@tamsel.test");
    w.password_input()->setText(QString::fromUtf8(tamsel_devserver::kSeededPassword.data()));
    w.submit();
    ASSERT_TRUE(settle([&] { return entered->load(); }));
    // Counting starts only once the write has begun, and the write is still unfinished at the
    // check of left below, so the paints fall within it.
    Paints paints(w.primary());
    EXPECT_TRUE(settle([&] { return paints.count >= 3; }));
    EXPECT_TRUE(w.busy());
    EXPECT_TRUE(w.primary()->loading());
    EXPECT_FALSE(left->load());
    release.set_value();
    ASSERT_TRUE(signed_in());
    EXPECT_EQ(keychain_->writes, 1);
    EXPECT_TRUE(keychain_->data);
}

TEST_F(SignIn, SingleSignOnWithoutTheDesktopsHandlerSaysHowToGetIt) {
    // Answers at once that the desktop has no handler for the link scheme, so the window can be
    // checked without waiting. The handler is asked about before a URL is opened, which is why
    // none is handed over.
    tamsel::platform::web_auth::set_handler_check([](auto done) { done(false); });
    auto& w = window();
    w.checked("http://" + port_address(), ServerInfo{false, "Acme", std::string("Sign on")});
    QTest::mouseClick(w.sso_button(), Qt::LeftButton);
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.error(), std::string(ob::kSignOnNeedsInstall));
    EXPECT_TRUE(handed_.empty());
}

// The desktop's own answer, from xdg-mime on the search path.
TEST_F(SignIn, TheHandlerIsThisProgramOnlyWhenTheDesktopSaysSo) {
    struct Case {
        const char* script;  // none: no xdg-mime at all
        bool installed;
    };
    // Only a clear answer that does not name this program counts as not installed; "true" prints
    // nothing and falls under that. A tool that fails or is missing leaves the question open, and
    // sign-on may go ahead.
    const std::vector<Case> cases = {
        {"echo org.tamsel.Tamsel.desktop", true},
        {"echo other-chat.desktop", false},
        {"true", false},
        {"exit 3", true},
        {nullptr, true},
    };
    // Null brings back the real lookup through xdg-mime, which is the subject here.
    tamsel::platform::web_auth::set_handler_check(nullptr);
    QObject context;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "none");
        // The row without a script gets its own empty directory, because the tool from an earlier
        // row is still in "bin".
        const auto bin = dir_.path() / (c.script ? "bin" : "empty");
        std::filesystem::create_directories(bin);
        if (c.script) {
            const auto tool = bin / "xdg-mime";
            // The temporary stream closes at the end of the statement, so the script is complete
            // before it is run. It exits with 9 on other arguments, and as a failure counts as
            // installed, a wrong query shows in the rows that expect false.
            std::ofstream(tool)
                << "#!/bin/sh\n"
                << "[ \"$*\" = \"query default x-scheme-handler/tamsel\" ] || exit 9\n"
                << c.script << "\n";
            std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        }
        // The only directory on the path, so the system's own xdg-mime cannot answer. The script
        // still runs, as /bin/sh is an absolute path and the rest is built into the shell.
        ScopedEnv path("PATH", bin.string());
        // Empty until the callback runs, which keeps "no answer yet" apart from false.
        std::optional<bool> answer;
        tamsel::platform::web_auth::check_handler(&context, [&](bool ok) { answer = ok; });
        ASSERT_TRUE(settle([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.installed);
    }
}

TEST_F(SignIn, ASignInLinkChecksTheServerFromAnyStep) {
    auto& w = window();
    w.checked("https://chat.acme.test", ServerInfo{false, "Acme", std::nullopt});
    w.email_input()->setText("old@acme.test");
    w.password_input()->setText("secret");
    w.go(ob::kCheckEmailStep);
    // The link carries host, port and email, with %40 for the at sign. It fills the fields at
    // once, clears the password meant for the other server and starts the check without a submit.
    app::open_link("tamsel://" + port_address() + "/signin?email=ana%40tamsel.test");
    EXPECT_EQ(w.server_input()->text(), QString::fromStdString(port_address()));
    EXPECT_EQ(w.email_input()->text(), "ana@tamsel.test");
    EXPECT_TRUE(w.password_input()->text().isEmpty());
    ASSERT_TRUE(settle([&] { return !w.busy(); }));
    EXPECT_EQ(w.step(), ob::kSignInStep);
    EXPECT_EQ(w.server(), "http://" + port_address());
    // The email came with the link, so the password is the next thing to type.
    EXPECT_EQ(w.focusWidget(), w.password_input());
}

// The whole first start over the desktop's own secret store: the session the window stores is
// the one the next start resumes.
class BusSignIn : public SignIn {
  protected:
    // Runs after the base constructors, so this backend replaces whatever they set up.
    BusSignIn() {
        tamsel::platform::keychain::set_backend(
            tamsel::platform::keychain::secret_service_backend());
    }
    // Runs before the base destructors, while the desktop's store is still the backend, so the
    // entry is removed from the real store.
    ~BusSignIn() override { tamsel::platform::keychain::remove(); }
};

TEST_F(BusSignIn, APasswordSignInIsKeptInTheSecretService) {
    // The store outlives the process: an entry left by an earlier run could otherwise pass for the
    // one saved here.
    tamsel::platform::keychain::remove();
    check(port_address());
    window().email_input()->setText("ana@tamsel.test");
    window().password_input()->setText(QString::fromUtf8(tamsel_devserver::kSeededPassword.data()));
    window().submit();
    ASSERT_TRUE(signed_in());
    const auto saved = tamsel::platform::keychain::load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->server, "http://" + port_address());
    // The stored token must be the running session's own, or the next start would resume a
    // different one.
    EXPECT_EQ(saved->token, app::global().stored->token);
    EXPECT_EQ(saved->user, stored().user);
}

}  // namespace onboarding_test
}  // namespace app_testing

// The account routes through the engine's own account calls, and the single-sign-on pages as a
// browser fetches them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace devserver_testing {
namespace accounts_test {

namespace account = tamsel_core::account;
using tamsel_testing::wait_until;

// Checks the account routes of a dev server that the test starts itself, along two paths.
// JSON-style account calls go through the engine and are run to completion on the fixture's own
// runtime, while the sign-on pages are read with plain socket GETs so that status, headers and
// redirects stay visible. A test calls start before anything else, since the address and port come
// from the server it creates. In the sign-on tests a link cut from one page becomes the target of
// the next GET, and a token is proved by asking the server whom it belongs to.
struct Page {
    unsigned status = 0;
    std::string head;  // the status line and the headers
    std::string body;

    // The leading CRLF ties the name to the start of a line, so it cannot match inside another
    // header's value. The name is compared with its case. For the last header no CRLF follows,
    // because head is cut before the blank line; find then gives npos and substr clamps the huge
    // count to the end of the string.
    std::optional<std::string> header(std::string_view name) const {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const auto at = head.find(key);
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// One GET over a fresh connection.
Page fetch(std::uint16_t port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port and address are held in host order and have to be swapped to network order for the
    // socket call.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Page page;
    // The page returned here keeps status 0, so the caller's own status check fails as well.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        ADD_FAILURE() << "cannot connect";
        return page;
    }
    // HTTP/1.1 keeps the connection open unless told otherwise, so the end of the reply has to be
    // worked out from its length and not awaited as a close.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // The reply ends after its headers and Content-Length bytes.
    std::string reply;
    char buffer[4096];
    std::size_t split = std::string::npos;
    std::size_t length = 0;
    // A closed connection gives 0 and an error gives -1; both end the loop, and what has arrived
    // by then is judged below.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
        // The search covers everything received so far, not just the new bytes, so a blank line
        // split between two reads is still found.
        if (split == std::string::npos && (split = reply.find("\r\n\r\n")) != std::string::npos) {
            // The header must lie before the blank line, so similar text in the body is not taken
            // for it. 18 is the length of the searched text, CRLF and blank included, and stoul
            // stops at the CR after the digits. Without the header the length stays 0 and reading
            // ends with the headers.
            const auto at = reply.find("\r\nContent-Length: ");
            if (at != std::string::npos && at < split) length = std::stoul(reply.substr(at + 18));
        }
        // The 4 is the blank line's CRLF CRLF: with split at 120 and a length of 50, reading stops
        // once 174 bytes are in.
        if (split != std::string::npos && reply.size() >= split + 4 + length) break;
    }
    close(fd);
    // Twelve bytes are the least that hold a status, as in "HTTP/1.1 200": eight for the version,
    // a blank and three digits.
    if (reply.size() < 12 || split == std::string::npos) {
        ADD_FAILURE() << "no HTTP reply: " << reply;
        return page;
    }
    page.status = static_cast<unsigned>(std::stoul(reply.substr(9, 3)));
    page.head = reply.substr(0, split);
    page.body = reply.substr(split + 4);
    return page;
}

// The href of the link whose text follows it.
std::string link_before(const std::string& html, std::string_view text) {
    // The text must fill the link from the tag's closing bracket to the end tag, written as it
    // stands in the HTML, entities included. When there is no such link the result is empty.
    const auto at = html.find(std::string(">").append(text).append("</a>"));
    if (at == std::string::npos) return {};
    // Searching backwards from the text finds the nearest href before it, which is this link's own
    // and not that of an earlier one.
    const auto start = html.rfind("href=\"", at) + 6;
    std::string href = html.substr(start, html.find('"', start) - start);
    // Erasing the four characters after the ampersand turns "a&amp;b" into "a&b". Other entities
    // are left as they are.
    for (std::size_t i; (i = href.find("&amp;")) != std::string::npos;) href.erase(i + 1, 4);
    return href;
}

class AccountsTest : public testing::Test {
  protected:
    // May be called again within a test: emplace destroys the running server with its workspace
    // before it builds the next, so ids, tokens and the base address from before no longer apply.
    void start(bool empty, std::optional<std::string> sso) {
        tamsel_devserver::Config c;
        // Port 0 lets the system pick a free port; port() and base() tell which one it was.
        c.port = 0;
        c.empty = empty;
        c.sso = std::move(sso);
        server_.emplace(c);
    }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return tamsel_testing::run_on(app_.context, std::move(task));
    }

    std::string base() const { return server_->base_url(); }
    std::uint16_t port() const { return server_->port(); }

    // Checks the kind of error as well as handing back its text, so a failure that did not come
    // from the server cannot pass by its wording alone.
    std::string refusal_of(const account::AccountError& e) {
        EXPECT_TRUE(e.is_server()) << e.display();
        return e.text();
    }

    // Members are destroyed in reverse order, so the runtime goes first and the server outlives
    // it.
    std::optional<tamsel_devserver::DevServer> server_;
    AppRuntime app_;
};

TEST_F(AccountsTest, ServerInfoNamesTheWorkspaceAndTheSingleSignOn) {
    start(false, std::nullopt);
    auto plain = run(account::server_info(base(), quick()));
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_FALSE(plain->needs_setup);
    EXPECT_EQ(plain->workspace, "Tamsel Dev");
    EXPECT_FALSE(plain->sso);

    start(false, "Sign in with Keyhole");
    auto sso = run(account::server_info(base(), quick()));
    ASSERT_TRUE(sso) << sso.error().display();
    // Comparing an optional with a string holds only if a value is present, so this also proves
    // the label was sent.
    EXPECT_EQ(sso->sso, "Sign in with Keyhole");
}

// A wrong password and an unknown address are refused with the same words, so the answer does not
// tell which addresses have an account. Only a missing password gets a text of its own.
TEST_F(AccountsTest, PasswordSignIn) {
    start(false, std::nullopt);
    const std::string pw(tamsel_devserver::kSeededPassword);
    struct Case {
        const char* what;
        std::string email;
        std::string password;
        const char* refusal;  // none: signed in as Ana
    } cases[] = {
        {"the seeded password", "ana@tamsel.test", pw, nullptr},
        {"the address in another case, with blanks", "  Ana@Tamsel.TEST ", pw, nullptr},
        {"a wrong password", "ana@tamsel.test", pw + "x", "Wrong email or password."},
        {"the password in another case", "ana@tamsel.test", "TAMSEL-DEV",
         "Wrong email or password."},
        {"an unknown address", "nobody@tamsel.test", pw, "Wrong email or password."},
        {"not an address", "ana", pw, "Wrong email or password."},
        {"no password", "ana@tamsel.test", "", "Enter your email and password."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = run(account::sign_in(base(), c.email, c.password, quick()));
        if (c.refusal) {
            // ASSERT leaves the whole test, not just this case, because error() must not be read
            // from a reply that succeeded.
            ASSERT_FALSE(reply);
            EXPECT_EQ(refusal_of(reply.error()), c.refusal);
            continue;
        }
        ASSERT_TRUE(reply) << reply.error().display();
        EXPECT_EQ(reply->user.name, "Ana Alves");
        EXPECT_EQ(reply->user.role, model::Role::Admin);
        // The token is used once, to show that it is accepted and stands for the person named in
        // the reply.
        auto me = run(account::me(base(), reply->token, quick()));
        ASSERT_TRUE(me) << me.error().display();
        EXPECT_EQ(me->id, reply->user.id);
    }
}

// The order matters: the refusals come while the workspace is still empty, then the one set-up
// that succeeds, then a second that must fail because of the first.
TEST_F(AccountsTest, SetUpAnEmptyWorkspaceOnce) {
    start(true, std::nullopt);
    auto before = run(account::server_info(base(), quick()));
    ASSERT_TRUE(before) << before.error().display();
    EXPECT_TRUE(before->needs_setup);
    // The seeded people are absent from an empty workspace, so the login by address alone has no
    // one to find.
    EXPECT_FALSE(run(tamsel_core::client::login_dev(base(), "ana@tamsel.test", quick())));

    // Each row spoils one field and keeps the others valid, so the text can only be about that
    // field.
    struct Refused {
        const char* what;
        std::string workspace, name, email, password;
        const char* text;
    } refused[] = {
        {"a blank name", "Northwind", "  ", "zoe@northwind.test", "long enough",
         "Fill in every field to set up the workspace."},
        {"a bad address", "Northwind", "Zoë", "zoe", "long enough", "Enter a valid email address."},
        {"a short password", "Northwind", "Zoë", "zoe@northwind.test", "short",
         "Choose a password of at least 8 characters."},
        {"a long workspace name", std::string(81, 'n'), "Zoë", "zoe@northwind.test", "long enough",
         "That workspace name is too long."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        auto reply =
            run(account::set_up(base(), r.workspace, r.name, r.email, r.password, quick()));
        ASSERT_FALSE(reply);
        EXPECT_EQ(refusal_of(reply.error()), r.text);
    }

    // Succeeding here also shows that the refused attempts did not use up the set-up. The address
    // is given in mixed case and later signs in in lower case, since it is stored that way.
    auto made = run(account::set_up(base(), "Northwind", "Zoë Park", "Zoe@Northwind.test",
                                    "long enough", quick()));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->user.name, "Zoë Park");
    EXPECT_EQ(made->user.role, model::Role::Admin);
    auto after = run(account::server_info(base(), quick()));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->needs_setup);
    EXPECT_EQ(after->workspace, "Northwind");

    // These fields are valid and new, which leaves the finished set-up as the only ground for
    // refusal.
    auto again =
        run(account::set_up(base(), "Other", "Eve", "eve@northwind.test", "long enough", quick()));
    ASSERT_FALSE(again);
    EXPECT_EQ(refusal_of(again.error()), "This workspace is already set up.");

    // The new password signs in, and the workspace has a channel to start in.
    auto signed_in = run(account::sign_in(base(), "zoe@northwind.test", "long enough", quick()));
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    // Declared before the client, so the directory with its cache file is removed only after the
    // client is gone.
    TempDir dir;
    Client client =
        Client::start_with_cache(base(), signed_in->token, dir.path / "cache.sqlite", quick());
    // The store fills in the background, so the first polls may find no user yet.
    EXPECT_TRUE(wait_until([&] {
        const auto store = client.store();
        if (!store->me) return false;
        for (const auto& s : store->channels)
            if (s.channel.name == "general") return true;
        return false;
    }));
    client.shutdown();
}

TEST_F(AccountsTest, PasswordResetAnswersAlikeAndLogsALinkForKnownPeople) {
    start(false, std::nullopt);
    // Has to exist before the requests are made, or their lines would be missed.
    tamsel_testing::LogCapture log("info");
    for (const char* email : {"ben@tamsel.test", "nobody@tamsel.test", "not an address"}) {
        SCOPED_TRACE(email);
        auto reply = run(account::request_password_reset(base(), email, quick()));
        // The streamed text is evaluated only when the check fails, so error() is not touched on
        // success.
        EXPECT_TRUE(reply) << reply.error().display();
    }
    EXPECT_TRUE(log.contains({"password reset requested", "handle=ben", base() + "/reset/"}));
    // The reply hides that the address is unknown, and the log must not carry a line for it
    // either.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("nobody"), std::string::npos);
    // Blank input is the exception to the uniform answer; refusing it reveals nothing about who
    // has an account.
    auto empty = run(account::request_password_reset(base(), "  ", quick()));
    ASSERT_FALSE(empty);
    EXPECT_EQ(refusal_of(empty.error()), "Enter your email.");
}

TEST_F(AccountsTest, SingleSignOnPageSendsTheChosenPersonBack) {
    // Starting empty lets the test choose names full of HTML characters, and leaves a single
    // person to pick on the page.
    start(true, "Keyhole");
    auto made = run(account::set_up(base(), "Ops & <Dev>", "Zoë \"Z\" O'Neil", "zoe@ops.test",
                                    "long enough", quick()));
    ASSERT_TRUE(made) << made.error().display();

    const Page start_page = fetch(port(), "/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth");
    ASSERT_EQ(start_page.status, 200u) << start_page.body;
    EXPECT_NE(start_page.body.find("Sign in to Ops &amp; &lt;Dev&gt;"), std::string::npos);
    EXPECT_EQ(start_page.body.find("<Dev>"), std::string::npos);
    // This is the escaped form, because both the search and link_before compare with the raw HTML.
    const std::string name = "Zoë &quot;Z&quot; O&#39;Neil";
    ASSERT_NE(start_page.body.find(name), std::string::npos) << start_page.body;

    EXPECT_EQ(link_before(start_page.body, "Cancel"),
              "tamsel://auth?error=Single%20sign-on%20was%20cancelled.");
    // The href goes straight into the request line, so it has to be a path on this server. fetch
    // does not follow redirects, which keeps the Location header readable.
    const Page chosen = fetch(port(), link_before(start_page.body, name));
    ASSERT_EQ(chosen.status, 302u) << chosen.body;
    const auto location = chosen.header("Location");
    ASSERT_TRUE(location);
    const std::string prefix = "tamsel://auth?token=";
    ASSERT_TRUE(location->starts_with(prefix)) << *location;
    // Everything after the prefix is taken as the token, so nothing may follow it in the address.
    auto me = run(account::me(base(), location->substr(prefix.size()), quick()));
    ASSERT_TRUE(me) << me.error().display();
    EXPECT_EQ(me->id, made->user.id);
}

TEST_F(AccountsTest, SingleSignOnSendsNoOneElsewhere) {
    start(false, "Keyhole");
    // In order: a foreign scheme, a longer host that merely begins with "auth", a fragment, a line
    // break that would add a header to the redirect, a scheme in upper case, and an empty value.
    // The second shows that comparing a prefix would not be enough.
    for (const char* back :
         {"https%3A%2F%2Fevil.test%2F", "tamsel%3A%2F%2Fauthor.test", "tamsel%3A%2F%2Fauth%23x",
          "tamsel%3A%2F%2Fauth%0D%0AX%3A%20y", "TAMSEL%3A%2F%2Fauth", ""}) {
        SCOPED_TRACE(back);
        EXPECT_EQ(fetch(port(), std::string("/api/auth/oidc/start?return_to=") + back).status,
                  400u);
    }
    const Page none = fetch(port(), "/api/auth/oidc/start");
    EXPECT_EQ(none.status, 400u);
    // A callback with a query of its own keeps it.
    const Page page = fetch(port(), "/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth%3Fn%3D1");
    ASSERT_EQ(page.status, 200u);
    const Page chosen = fetch(port(), link_before(page.body, "Ben Okafor"));
    ASSERT_EQ(chosen.status, 302u);
    EXPECT_TRUE(chosen.header("Location")->starts_with("tamsel://auth?n=1&token="));

    // The same address is accepted when single sign-on is set up; without it the route answers
    // 404.
    start(false, std::nullopt);
    EXPECT_EQ(fetch(port(), "/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth").status, 404u);
}

}  // namespace accounts_test
}  // namespace devserver_testing

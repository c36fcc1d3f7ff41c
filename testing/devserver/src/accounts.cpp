/*
 * Lets people into a Workspace over HTTP, by password or by picking a name on a single-sign-on
 * page, and sets up an empty one. add_account_routes binds the paths to handlers that work on the
 * shared workspace under its mutex. Each successful way in stores a new token in ws.tokens and
 * hands it over, in a JSON reply or in a redirect to the client. Passwords are kept as salted
 * PBKDF2 hashes, derived with the mutex released because that is slow. For single sign-on,
 * sso_start lists links to sso_choose, which redirects to the callback address checked by
 * allowed_return_to.
 */
#include "accounts.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "http_routes.hpp"
#include "log_target.hpp"
#include "rpc_args.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_devserver {

// File-local, in a namespace of its own for the unity build.
namespace {
namespace accounts_local {

using tamsel_testing::HttpAnswer;
using tamsel_testing::HttpRequest;
using Json = nlohmann::ordered_json;

// PBKDF2 rounds; a sign-in costs a few tens of milliseconds.
constexpr int kRounds = 100000;
// Both limits count bytes, since they are compared with std::string::size().
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxName = 80;
// People listed on the single-sign-on page.
constexpr std::size_t kSsoPeople = 20;
constexpr std::string_view kCallback = "tamsel://auth";

HttpAnswer json(unsigned status, const Json& body) {
    return HttpAnswer{status, body.dump(), "application/json"};
}

HttpAnswer refusal(unsigned status, std::string_view text) {
    return json(status, Json{{"error", text}});
}

// Title and body go into the HTML as they are, so callers must escape whatever comes from the
// workspace or the request.
HttpAnswer page(unsigned status, std::string_view title, std::string_view body) {
    std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>";
    html += title;
    html += "</title></head>\n<body>\n";
    html += body;
    html += "</body></html>\n";
    return HttpAnswer{
        status, std::move(html), "text/html; charset=utf-8", {{"Cache-Control", "no-store"}}};
}

// Works one input character at a time, so the ampersand of an entity it has just written is never
// escaped again. Quotes are replaced too, which lets the result stand inside a quoted attribute.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Encodes byte by byte: '/' is 0x2F, so the high half 2 and the low half 15 give "%2F". The loop
// variable is unsigned because a negative char would be invalid for isalnum and would index
// outside kHex.
std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The address in lower case; none when it is not one.
std::optional<std::string> email_address(std::string_view text) {
    std::string email = trimmed(text);
    for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = email.find('@');
    // Checks the shape only: exactly one '@' with text on both sides. For "ann@", at is 3 and the
    // size 4, so at + 1 equals the size and it is refused.
    if (email.size() > 254 || at == 0 || at == std::string::npos || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos ||
        email.find_first_of(" \t\r\n<>\"") != std::string::npos)
        return std::nullopt;
    return email;
}

// The string members of a JSON object body; none when the body is no object or one of them is
// missing or no string.
std::optional<std::vector<std::string>> fields(const HttpRequest& r,
                                               std::initializer_list<const char*> keys) {
    // With exceptions switched off, malformed JSON yields a discarded value, which is no object
    // and so takes the same way out as a body of the wrong type.
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    // Values are returned in the order of the keys, and callers pick them by position.
    std::vector<std::string> out;
    for (const char* key : keys) {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_string()) return std::nullopt;
        out.push_back(it->get<std::string>());
    }
    return out;
}

// The device is optional and only goes into the log, so a missing or mistyped one gives an empty
// string instead of a refusal; the length is capped at 100 bytes.
std::string device_of(const HttpRequest& r) {
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) return {};
    const auto it = body.find("device");
    if (it == body.end() || !it->is_string()) return {};
    std::string device = it->get<std::string>();
    if (device.size() > 100) device.resize(100);
    return device;
}

// The caller must hold ws.mutex, as this writes ws.tokens. Earlier tokens of the same person are
// left alone, so several devices can be signed in at once.
HttpAnswer session_reply(Workspace& ws, const User& u) {
    std::string token = random_token();
    ws.tokens[token] = u.id;
    return json(200, Json{{"user", user_json(u)}, {"token", std::move(token)}});
}

// Compared in full whatever the first difference, so that the time taken says nothing.
bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The size test has to come first, because CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The same password and salt always give the same 32 bytes, which is what password_matches relies
// on. Throws when OpenSSL reports a failure, so a zeroed buffer never passes for a hash.
std::array<std::uint8_t, 32> derive(std::string_view password,
                                    const std::array<std::uint8_t, 16>& salt) {
    std::array<std::uint8_t, 32> out{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kRounds, EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

// Until set-up is done the workspace name is sent empty; without a single-sign-on label "sso" is a
// JSON null rather than a missing member.
HttpAnswer server_info(Workspace& ws, const std::optional<std::string>& sso) {
    std::lock_guard lock(ws.mutex);
    return json(200, Json{{"needs_setup", ws.needs_setup},
                          {"workspace", ws.needs_setup ? std::string() : ws.name},
                          {"sso", sso ? Json(*sso) : Json()}});
}

HttpAnswer set_up(Workspace& ws, const HttpRequest& r) {
    {
        // An early check that spares the hashing when set-up is already done. The lock ends with
        // this block, so the answer may be out of date by the time the password is hashed.
        std::lock_guard lock(ws.mutex);
        if (!ws.needs_setup) return refusal(409, "This workspace is already set up.");
    }
    const auto given = fields(r, {"workspace", "name", "email", "password"});
    if (!given) return refusal(400, "Fill in every field to set up the workspace.");
    const std::string workspace = trimmed((*given)[0]);
    const std::string name = trimmed((*given)[1]);
    // The names are trimmed but the password is taken exactly as typed, so spaces in it count,
    // here and at sign-in.
    const std::string& password = (*given)[3];
    if (workspace.empty() || name.empty() || trimmed((*given)[2]).empty() || password.empty())
        return refusal(400, "Fill in every field to set up the workspace.");
    if (workspace.size() > kMaxName) return refusal(400, "That workspace name is too long.");
    if (name.size() > kMaxName) return refusal(400, "That name is too long.");
    const auto email = email_address((*given)[2]);
    if (!email) return refusal(400, "Enter a valid email address.");
    if (password.size() < 8) return refusal(400, "Choose a password of at least 8 characters.");
    if (password.size() > kMaxPassword) return refusal(400, "That password is too long.");
    // Hashed before the lock is taken again, so that other requests needing the workspace aren't
    // held up meanwhile.
    auto credential = std::make_shared<const Credential>(make_credential(password));

    std::lock_guard lock(ws.mutex);
    // Two set-up requests can both pass the first check while neither has finished. The one that
    // gets the lock second finds needs_setup false here and gets 409 instead of adding a second
    // admin.
    if (!ws.needs_setup) return refusal(409, "This workspace is already set up.");
    ws.name = workspace;
    User& u = ws.add_user(random_uuid(), *email, name);
    u.role = Role::admin;
    ws.credentials[u.id] = std::move(credential);
    Channel general;
    general.id = random_uuid();
    general.name = "general";
    general.topic = "Company-wide news and chat";
    ws.channel_order.push_back(general.id);
    // std::move is only a cast, and the key general.id is read before the assignment empties
    // general. From here on the stored channel must be used, so add_member gets ch and not the
    // local.
    Channel& ch = ws.channels[general.id] = std::move(general);
    ws.add_member(ch, u.id, true);
    // Cleared under the same lock that covers the steps above, so no handler holding the mutex
    // sees a workspace that is only partly set up.
    ws.needs_setup = false;
    tamsel_core::log::info(
        kTarget, "workspace set up",
        {{"workspace", ws.name}, {"handle", u.handle}, {"device", device_of(r)}});
    return session_reply(ws, u);
}

HttpAnswer sign_in(Workspace& ws, const HttpRequest& r) {
    const auto given = fields(r, {"email", "password"});
    // Only empty or missing fields get 400. A malformed address goes on as an unknown one and ends
    // in the same 401 as a wrong password.
    if (!given || trimmed((*given)[0]).empty() || (*given)[1].empty())
        return refusal(400, "Enter your email and password.");
    const auto email = email_address((*given)[0]);
    const std::string& password = (*given)[1];
    // Holding a shared_ptr keeps the credential alive after the lock is released, so the slow
    // comparison can run without the mutex.
    std::shared_ptr<const Credential> credential;
    Uuid user{};
    if (email && password.size() <= kMaxPassword) {
        std::lock_guard lock(ws.mutex);
        const auto known = ws.by_email.find(*email);
        if (known != ws.by_email.end()) {
            const auto it = ws.credentials.find(known->second);
            if (it != ws.credentials.end()) {
                credential = it->second;
                user = known->second;
            }
        }
    }
    // An unknown address costs as much as a wrong password.
    static const Credential kNobody = make_credential("");
    // The order matters: with the null test first, && would skip the hashing for an unknown
    // address and the reply would come noticeably sooner. The null test then makes sure that
    // kNobody never lets anyone in.
    const bool right =
        password_matches(credential ? *credential : kNobody, password) && credential != nullptr;
    std::lock_guard lock(ws.mutex);
    // The person is looked up afresh, since the mutex was free during the hashing and no pointer
    // from before may be reused.
    const User* u = right ? ws.user(user) : nullptr;
    if (!u) {
        tamsel_core::log::info(kTarget, "sign-in refused");
        return refusal(401, "Wrong email or password.");
    }
    // Tested only after the password has proved right, so the state of an account isn't told to
    // someone who merely knows its address.
    if (u->deactivated) return refusal(403, "This account has been deactivated.");
    tamsel_core::log::info(kTarget, "signed in", {{"handle", u->handle}, {"device", device_of(r)}});
    return session_reply(ws, *u);
}

HttpAnswer reset(Workspace& ws, const tamsel_testing::TestServer& server, const HttpRequest& r) {
    const auto given = fields(r, {"email"});
    if (!given || trimmed((*given)[0]).empty()) return refusal(400, "Enter your email.");
    const auto email = email_address((*given)[0]);
    std::lock_guard lock(ws.mutex);
    // A malformed address is mapped to end(), just like an unknown one, so both skip the block
    // below. The ids in by_email must exist in ws.users, or at() throws there.
    const auto known = email ? ws.by_email.find(*email) : ws.by_email.end();
    // The same answer for every address, so that it tells no one who has an account.
    if (known != ws.by_email.end()) {
        // Where a real server would send an e-mail; nothing here answers the link.
        tamsel_core::log::info(kTarget, "password reset requested",
                               {{"handle", ws.users.at(known->second).handle},
                                {"link", server.base_url() + "/reset/" + random_token()}});
    }
    return json(200, Json::object());
}

std::string with_parameter(std::string_view address, std::string_view key, std::string_view value) {
    std::string out(address);
    out += address.find('?') == std::string_view::npos ? '?' : '&';
    out += key;
    out += '=';
    out += percent_encoded(value);
    return out;
}

// The return_to of a single-sign-on request, when it may be used.
std::optional<std::string> return_to(const HttpRequest& r) {
    auto address = query_value(r, "return_to");
    // A missing address and a disallowed one both give none. Callers then show an error page, as
    // there is no address they may redirect to.
    if (!address || !allowed_return_to(*address)) return std::nullopt;
    return address;
}

HttpAnswer sso_start(Workspace& ws, const std::optional<std::string>& sso, const HttpRequest& r) {
    if (!sso) return refusal(404, "Single sign-on isn't set up on this server.");
    const auto back = return_to(r);
    if (!back) return page(400, "Sign-in failed", "<p>This sign-in address isn't allowed.</p>\n");
    std::lock_guard lock(ws.mutex);
    if (ws.needs_setup)
        return page(409, "Sign-in failed", "<p>This workspace isn't set up yet.</p>\n");
    const std::string title = "Sign in to " + ws.name;
    std::string body = "<h1>" + html_escaped(title) + "</h1>\n<p>" + html_escaped(*sso) +
                       ": choose who you are.</p>\n<ul>\n";
    std::size_t listed = 0;
    for (const auto& id : ws.user_order) {
        if (listed++ == kSsoPeople) break;
        const User& u = ws.users.at(id);
        if (u.deactivated) continue;
        const std::string link =
            "/api/auth/oidc/choose?user=" + uuid_text(id) + "&return_to=" + percent_encoded(*back);
        body += "<li><a href=\"" + html_escaped(link) + "\">" + html_escaped(u.name) + "</a> " +
                html_escaped(u.email) + "</li>\n";
    }
    // Cancelling needs no further request here: the link leads straight to the client's callback
    // with an error parameter in place of a token.
    body += "</ul>\n<p><a href=\"" +
            html_escaped(with_parameter(*back, "error", "Single sign-on was cancelled.")) +
            "\">Cancel</a></p>\n";
    return page(200, html_escaped(title), body);
}

HttpAnswer sso_choose(Workspace& ws, const std::optional<std::string>& sso, const HttpRequest& r) {
    if (!sso) return refusal(404, "Single sign-on isn't set up on this server.");
    // Checked again although sso_start did so, because the address arrives with this request and
    // nothing about it is remembered between the two pages.
    const auto back = return_to(r);
    if (!back) return page(400, "Sign-in failed", "<p>This sign-in address isn't allowed.</p>\n");
    const auto id = parse_uuid(query_value(r, "user").value_or(""));
    std::lock_guard lock(ws.mutex);
    // An id that doesn't parse gets the same 404 as one that belongs to nobody.
    const User* u = id ? ws.user(*id) : nullptr;
    if (!u) return page(404, "Sign-in failed", "<p>There is no such person.</p>\n");
    // The person may have been deactivated after the list was shown, so leaving them out there
    // isn't enough.
    if (u->deactivated)
        return page(403, "Sign-in failed", "<p>This account has been deactivated.</p>\n");
    std::string token = random_token();
    ws.tokens[token] = u->id;
    tamsel_core::log::info(kTarget, "signed in", {{"handle", u->handle}, {"via", "sso"}});
    // The token travels in the Location address, since a browser can't pass a JSON reply on to the
    // client; no-store keeps the redirect out of caches.
    return HttpAnswer{
        302,
        {},
        "text/plain",
        {{"Location", with_parameter(*back, "token", token)}, {"Cache-Control", "no-store"}}};
}

}  // namespace accounts_local
}  // namespace

Credential make_credential(std::string_view password) {
    using namespace accounts_local;
    Credential c;
    if (RAND_bytes(c.salt.data(), static_cast<int>(c.salt.size())) != 1)
        throw std::runtime_error("no random bytes");
    // The salt must be filled before this, as it goes into the hash and is needed again for every
    // later comparison.
    c.hash = derive(password, c.salt);
    return c;
}

// Derives the hash anew with the stored salt, at the full cost of PBKDF2, so it is best called
// without the workspace mutex, as sign_in does.
bool password_matches(const Credential& credential, std::string_view password) {
    using namespace accounts_local;
    return same(derive(password, credential.salt), credential.hash);
}

// Hashes once for everyone: at 30 ms a hash, 100 people would otherwise take about 3 seconds.
// try_emplace leaves existing credentials alone. No lock is taken here, so no other thread may be
// using ws unless the caller holds its mutex.
void seed_passwords(Workspace& ws, std::string_view password) {
    const auto shared = std::make_shared<const Credential>(make_credential(password));
    for (const auto& id : ws.user_order) ws.credentials.try_emplace(id, shared);
}

bool allowed_return_to(std::string_view address) {
    using namespace accounts_local;
    if (!address.starts_with(kCallback)) return false;
    const std::string_view rest = address.substr(kCallback.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?') return false;
    // Blanks and control characters would spoil the Location header, and a parameter added after
    // '#' would land in the fragment. As unsigned char, bytes from 0x80 up don't turn negative and
    // so aren't caught by the first test.
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || c == '#') return false;
    return true;
}

// The handlers keep references to ws and server, so both must outlive every request; the label is
// copied into each handler that needs it.
void add_account_routes(tamsel_testing::TestServer& server, Workspace& ws,
                        std::optional<std::string> sso) {
    using namespace accounts_local;
    server.route("GET", "/api/auth/setup",
                 [&ws, sso](const HttpRequest&) { return server_info(ws, sso); });
    server.route("POST", "/api/auth/setup",
                 [&ws](const tamsel_testing::HttpRequest& r) { return set_up(ws, r); });
    server.route("POST", "/api/auth/login",
                 [&ws](const tamsel_testing::HttpRequest& r) { return sign_in(ws, r); });
    server.route("POST", "/api/auth/reset",
                 [&ws, &server](const HttpRequest& r) { return reset(ws, server, r); });
    // Both single-sign-on paths are registered even without a label; the handlers then answer 404
    // themselves.
    server.route("GET", "/api/auth/oidc/start",
                 [&ws, sso](const HttpRequest& r) { return sso_start(ws, sso, r); });
    server.route("GET", "/api/auth/oidc/choose",
                 [&ws, sso](const HttpRequest& r) { return sso_choose(ws, sso, r); });
}

}  // namespace tamsel_devserver

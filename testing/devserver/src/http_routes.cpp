/*
 * Answers the account, file and release requests of the development server over one shared
 * Workspace. A sign-in finds or creates the user for an address and stores a fresh token in
 * ws.tokens; the file routes, "me" and logout turn that token back into a user id before they do
 * anything else. Uploads land in ws.files, from which downloads are served. The handlers hold
 * ws.mutex while they touch the workspace, and the small helpers below rely on their caller having
 * taken it. Uploads answer in msgpack, the other refusals and account answers in JSON.
 */
#include "http_routes.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "encode.hpp"
#include "log_target.hpp"
#include "picture.hpp"
#include "rpc_args.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_devserver {

namespace {

using tamsel_testing::HttpAnswer;
using tamsel_testing::HttpRequest;
using Json = nlohmann::ordered_json;

// All uploads together; beyond this the server refuses more.
constexpr std::size_t kMaxStored = std::size_t{1} << 30;

HttpAnswer json(unsigned status, const Json& body) {
    return HttpAnswer{status, body.dump(), "application/json"};
}

HttpAnswer refusal(unsigned status, std::string_view text) {
    return json(status, Json{{"error", text}});
}

}  // namespace

// Every key is present for every user: a time or schedule that isn't set is written as null rather
// than left out. The ordered JSON type keeps the keys in the order given here.
Json user_json(const User& u) {
    const auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); };
    return Json{{"id", uuid_text(u.id)},
                {"name", u.name},
                {"handle", u.handle},
                {"status_text", u.status_text},
                {"role", u.role == Role::admin   ? "admin"
                         : u.role == Role::guest ? "guest"
                                                 : "member"},
                {"status_emoji", u.status_emoji},
                {"status_until", opt(u.status_until)},
                {"time_zone", u.time_zone},
                {"dnd_until", opt(u.dnd_until)},
                {"dnd_schedule", u.dnd_schedule ? Json{{"start", u.dnd_schedule->start},
                                                       {"end", u.dnd_schedule->end},
                                                       {"days", u.dnd_schedule->days}}
                                                : Json()}};
}

namespace {

// The bearer token of a request; empty when there is none.
std::string bearer(const HttpRequest& r) {
    const auto value = r.header("Authorization");
    constexpr std::string_view kPrefix = "Bearer ";
    if (!value || !value->starts_with(kPrefix)) return {};
    return value->substr(kPrefix.size());
}

// The caller must hold ws.mutex. A request without a bearer token takes the same path as one with
// an unknown token, so callers see a single "not signed in" case.
std::optional<Uuid> signed_in(Workspace& ws, const HttpRequest& r) {
    const auto it = ws.tokens.find(bearer(r));
    if (it == ws.tokens.end()) return std::nullopt;
    return it->second;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns "+" into a space and "%" with two hex digits into one byte: "a+%41" becomes "a A", as 4 <<
// 4 | 1 is 65. A "%" without two hex digits after it stays as it is, so bad input is never an
// error.
std::string form_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) << 4 | hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Splits at "&" and "=" before decoding, so an encoded separator stays part of its key or value.
// For "?name=a%20b&x", "name" gives "a b", "x" gives an empty string and "y" gives none.
std::optional<std::string> query_value(const HttpRequest& r, std::string_view key) {
    const auto q = r.target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(r.target).substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (form_decoded(pair.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

namespace {

HttpAnswer msgpack(unsigned status, tamsel_testing::MsgpackBuilder& b) {
    const auto& bytes = b.bytes();
    return HttpAnswer{status, std::string(bytes.begin(), bytes.end()), "application/msgpack"};
}

// The refusal is told twice: in the HTTP status and in an {"Err": ...} body, the counterpart of
// the {"Ok": file} that a successful upload returns.
HttpAnswer upload_refused(unsigned status, std::string_view code,
                          std::optional<std::string_view> message) {
    tamsel_testing::MsgpackBuilder b;
    b.map(1).str("Err").raw(encode::rpc_error(code, message));
    return msgpack(status, b);
}

std::string display_name(const std::string& email) {
    std::string local = email.substr(0, email.find('@'));
    std::string name;
    bool start = true;
    for (char c : local) {
        if (c == '.' || c == '_' || c == '-') {
            name += ' ';
            start = true;
            continue;
        }
        name += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        start = false;
    }
    return name.empty() ? std::string("New person") : name;
}

HttpAnswer dev_sign_in(Workspace& ws, const HttpRequest& r) {
    // With exceptions turned off, a malformed body parses to a discarded value, which is no object
    // and so gets the same 400 as a missing address.
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("email") || !body["email"].is_string())
        return refusal(400, "an e-mail address is needed");
    std::string email = body["email"].get<std::string>();
    // Lower case before the lookup, so that one address typed in two ways leads to one account.
    for (char& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = email.find('@');
    if (email.size() > 254 || at == 0 || at == std::string::npos || at + 1 == email.size() ||
        email.find_first_of(" \t\r\n<>\"") != std::string::npos)
        return refusal(400, "that is not an e-mail address");
    std::lock_guard lock(ws.mutex);
    if (ws.needs_setup) return refusal(409, "This workspace isn't set up yet.");
    auto known = ws.by_email.find(email);
    if (known == ws.by_email.end()) {
        // A first sign-in creates the account. The others are told of the new user before the
        // membership event that refers to it by id.
        User& u = ws.add_user(random_uuid(), email, display_name(email));
        tamsel_testing::MsgpackBuilder e;
        e.map(2).str("user");
        encode::user(e, u);
        e.str("active").boolean(true);
        ws.push_ephemeral_all(encode::tagged("user_updated", e.bytes()));
        for (const auto& id : ws.channel_order) {
            Channel& ch = ws.channels.at(id);
            // Only the first public channel in channel_order is joined; the loop breaks after it.
            // With no public channel the user starts without one.
            if (ch.kind != ChannelKind::public_channel) continue;
            ws.add_member(ch, u.id);
            tamsel_testing::MsgpackBuilder m;
            m.map(1).str("user");
            encode::id(m, u.id);
            ws.publish_channel(ch, Workspace::next_seq(ch.stream), "member_added",
                               encode::tagged("member_added", m.bytes()));
            // Set after next_seq has counted the join, so the newcomer starts with the channel
            // read up to and including that event.
            ch.member.at(u.id).last_read_seq = ch.stream.seq;
            break;
        }
        tamsel_core::log::info(kTarget, "new user", {{"handle", u.handle}});
        known = ws.by_email.find(email);
    }
    const User& u = ws.users.at(known->second);
    if (u.deactivated) return refusal(403, "This account has been deactivated.");
    // Each sign-in adds a token of its own and leaves the user's earlier ones in place, so several
    // devices can be signed in together. It is stored before the answer moves it away.
    std::string token = random_token();
    ws.tokens[token] = u.id;
    tamsel_core::log::info(kTarget, "signed in", {{"handle", u.handle}});
    return json(200, Json{{"user", user_json(u)}, {"token", std::move(token)}});
}

// Holds the lock from the token check to the encoded answer, so the space counted below can't be
// taken by another upload and the reference into ws.files stays valid.
HttpAnswer upload(Workspace& ws, const HttpRequest& r) {
    std::lock_guard lock(ws.mutex);
    const auto user = signed_in(ws, r);
    if (!user) return upload_refused(401, "unauthenticated", std::nullopt);
    std::string name = query_value(r, "name").value_or("");
    if (name.empty()) name = "file";
    if (name.size() > 255) name.resize(255);
    std::string mime = r.header("Content-Type").value_or("application/octet-stream");
    if (mime.size() > 100) mime = "application/octet-stream";
    // The total is summed anew for each upload, so there is no counter to keep in step with
    // ws.files. Filling the limit exactly is allowed: with 1,073,741,800 bytes stored, a body of
    // 24 still fits and one of 25 gets 507.
    std::size_t stored = 0;
    for (const auto& [id, f] : ws.files) stored += f.bytes ? f.bytes->size() : 0;
    if (stored + r.body.size() > kMaxStored)
        return upload_refused(507, "invalid", "The server has no room for more files.");
    StoredFile f;
    f.id = random_uuid();
    f.name = std::move(name);
    f.mime = std::move(mime);
    auto bytes = std::make_shared<Bytes>(r.body.begin(), r.body.end());
    // Only content recognised as a picture gets dimensions and thumbnail sizes; the declared type
    // plays no part. This has to run before the bytes are moved into the record.
    if (const auto size = picture_size(*bytes)) {
        f.width = size->first;
        f.height = size->second;
        f.thumbs = {64, 360};
    }
    f.bytes = std::move(bytes);
    // Copied out first, because the record is moved into the map on the next line.
    const Uuid id = f.id;
    const StoredFile& kept = ws.files[id] = std::move(f);
    tamsel_core::log::info(kTarget, "file stored",
                           {{"id", uuid_text(id)}, {"size", kept.bytes->size()}});
    tamsel_testing::MsgpackBuilder b;
    b.map(1).str("Ok");
    encode::file(b, kept);
    return msgpack(200, b);
}

HttpAnswer download(Workspace& ws, const HttpRequest& r) {
    std::lock_guard lock(ws.mutex);
    if (!signed_in(ws, r)) return refusal(401, "not signed in");
    std::string_view rest = std::string_view(r.path).substr(std::string_view("/api/files/").size());
    const auto id = parse_uuid(rest.substr(0, 36));
    if (!id) return refusal(404, "no such file");
    // 36 is the length of a UUID in text form. The min keeps the cut within a shorter rest, as
    // removing more than the view holds is undefined.
    rest.remove_prefix(std::min<std::size_t>(36, rest.size()));
    if (!rest.empty()) {
        constexpr std::string_view kThumb = "/thumb/";
        // After the id only "/thumb/" with one to ten digits is accepted: 7 characters and 10
        // digits make the 17. The number is checked for its form alone, and the stored bytes are
        // the answer in either case.
        if (!rest.starts_with(kThumb) || rest.size() == kThumb.size() || rest.size() > 17)
            return refusal(404, "no such file");
        for (char c : rest.substr(kThumb.size()))
            if (!std::isdigit(static_cast<unsigned char>(c))) return refusal(404, "no such file");
    }
    const auto it = ws.files.find(*id);
    if (it == ws.files.end()) return refusal(404, "no such file");
    const Bytes& bytes = *it->second.bytes;
    return HttpAnswer{200, std::string(bytes.begin(), bytes.end()), it->second.mime};
}

}  // namespace

// The handlers keep a reference to the workspace, which must therefore outlive the server's use of
// them, while the release is copied into its handler. Uploads match their path exactly; downloads
// match by prefix, since the id follows in the path.
void add_http_routes(tamsel_testing::TestServer& server, Workspace& ws,
                     const std::optional<Release>& release) {
    server.route("POST", "/api/auth/dev",
                 [&ws](const HttpRequest& r) { return dev_sign_in(ws, r); });
    server.route("GET", "/api/auth/me", [&ws](const HttpRequest& r) {
        std::lock_guard lock(ws.mutex);
        const auto user = signed_in(ws, r);
        if (!user) return refusal(401, "not signed in");
        return json(200, user_json(ws.users.at(*user)));
    });
    server.route("POST", "/api/auth/logout", [&ws](const HttpRequest& r) {
        std::lock_guard lock(ws.mutex);
        if (!signed_in(ws, r)) return refusal(401, "not signed in");
        // Hands over the token this request came with, not the user, after the check above has
        // shown that it is known.
        ws.revoke(bearer(r));
        tamsel_core::log::info(kTarget, "signed out");
        return json(200, Json::object());
    });
    server.route("POST", "/api/files", [&ws](const HttpRequest& r) { return upload(ws, r); });
    server.route_prefix("GET", "/api/files/",
                        [&ws](const HttpRequest& r) { return download(ws, r); });
    server.route("GET", "/api/app/latest", [release](const HttpRequest&) {
        if (!release) return refusal(404, "no release");
        return json(200, Json{{"version", release->version},
                              {"build", release->build},
                              {"download_url", release->download_url}});
    });
}

}  // namespace tamsel_devserver

/*
 * Turns typed server addresses and sign-on callbacks into values the sign-in code can use, or into
 * a message for the person. base_url() normalizes the text, parses it under a provisional scheme,
 * checks its parts and then settles between http and https. read_callback() and sign_on_start()
 * are the two ends of single sign-on: one builds the start address, the other reads what comes
 * back.
 */
#include "ui/onboarding/address.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "app/links.hpp"
#include "ui/command_bar/model.hpp"

namespace tamsel::ui::onboarding {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

template <class View>
std::string_view text_of(const View& view) {
    return {view.data(), view.size()};
}

bool on_this_computer(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::name:
            // Compared as typed: "LOCALHOST" names no computer in particular.
            return text_of(url.encoded_host()) == "localhost";
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        default:
            return false;
    }
}

// No port is fine, but a bare colon as in "example.com:" is not. The limit of five digits keeps
// the sum at 99999 or less, so it cannot overflow before the range check: "65536" fails there,
// "00080" counts as 80.
bool valid_port(const boost::urls::url_view& url) {
    if (!url.has_port()) return true;
    const auto port = url.port();
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    return value >= 1 && value <= 65535;
}

// Only a scheme, a host, a port and a path: nothing the server check could not show back.
bool plain_server(const boost::urls::url_view& url) {
    return url.host_type() != boost::urls::host_type::none &&
           url.host_type() != boost::urls::host_type::ipvfuture && !url.encoded_host().empty() &&
           !url.has_userinfo() && !url.has_query() && !url.has_fragment() && valid_port(url);
}

}  // namespace

std::string host(std::string_view server) {
    while (server.starts_with(kHttps)) server.remove_prefix(kHttps.size());
    while (server.starts_with(kHttp)) server.remove_prefix(kHttp.size());
    return std::string(server);
}

std::string cant_reach(std::string_view base) {
    return fmt::format("Can't reach {}. Check the address and your connection.", host(base));
}

tamsel_proto::Result<std::string, std::string> base_url(std::string_view typed) {
    std::string_view text = command_bar::trimmed(typed);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty()) return tamsel_proto::Err{std::string(kEnterServer)};

    const bool https = text.starts_with(kHttps);
    const bool http = text.starts_with(kHttp);
    const std::string candidate =
        https || http ? std::string(text) : std::string(kHttp) + std::string(text);
    // The parsed view points into candidate, which must stay unchanged while parsed is in use.
    const auto parsed = boost::urls::parse_absolute_uri(candidate);
    if (!parsed || !plain_server(*parsed)) return tamsel_proto::Err{cant_reach(candidate)};
    if (https) return candidate;
    const bool local = on_this_computer(*parsed);
    if (http && !local) return tamsel_proto::Err{std::string(kHttpsOnly)};
    if (local) return candidate;
    return std::string(kHttps) + std::string(text);
}

Callback read_callback(std::string_view url) {
    Callback found;
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return found;
    // Kept apart from the optionals so that "token=&token=abc" yields no token: the empty first
    // one uses up the name.
    bool token_seen = false;
    bool error_seen = false;
    for (const auto& param : parsed->encoded_params()) {
        const std::string key = app::form_decoded(text_of(param.key));
        bool* seen = key == "token" ? &token_seen : key == "error" ? &error_seen : nullptr;
        // Only the first of each name counts, even when it is empty.
        if (!seen || *seen) continue;
        *seen = true;
        std::string value =
            param.has_value ? app::form_decoded(text_of(param.value)) : std::string();
        if (value.empty()) continue;
        // The unsigned parameter lets bytes from 0x80 up pass; as negative chars they would fail
        // the comparison. The error value is not checked this way.
        if (key == "token" && !std::all_of(value.begin(), value.end(), [](unsigned char c) {
                return c >= 0x20 && c != 0x7f;
            })) {
            found.unusable = true;
            continue;
        }
        (key == "token" ? found.token : found.error) = std::move(value);
    }
    return found;
}

// return_to is percent-encoded so that its own "?" and "=" stay inside the one parameter.
std::string sign_on_start(std::string_view base, std::string_view state) {
    while (base.ends_with('/')) base.remove_suffix(1);
    // The state is base64url: nothing in it needs encoding.
    return std::string(base) + "/api/auth/oidc/start?return_to=tamsel%3A%2F%2Fauth%3Fstate%3D" +
           std::string(state);
}

}  // namespace tamsel::ui::onboarding

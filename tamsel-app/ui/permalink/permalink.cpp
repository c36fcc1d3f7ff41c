/*
 * Builds message links and takes them apart again. `write` joins the base, channel, sequence
 * number and optional thread. `parse` peels a link from the front (scheme, host, "/m/"), splits
 * off the query, then reads the two path segments, and gives up at the first required piece that
 * does not fit. Only the thread may fail without losing the link.
 */
#include "ui/permalink/permalink.hpp"

#include <charconv>
#include <limits>

namespace tamsel::ui::permalink {
namespace {

std::string_view without_prefixes(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // A second sign fails here, so "--5" is no number.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed as a magnitude, so that the most negative number fits too.
    std::uint64_t magnitude = 0;
    // Digits too large for 64 bits come back as an error, not as a wrapped value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further than the positive. That last magnitude, `kMax + 1`,
    // has no positive signed counterpart to negate, so it maps straight to the minimum.
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<tamsel_proto::ids::MessageId> thread_of(std::string_view query) {
    constexpr std::string_view kKey = "thread=";
    // Tries the pieces between "&" in turn: "a=1&thread=X&thread=Y" gives X. A first "thread="
    // that does not parse ends the search, even when a later one would. For the last piece `amp`
    // is npos, and `substr` then takes all that is left.
    while (true) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        if (piece.starts_with(kKey)) {
            auto id = tamsel_proto::ids::MessageId::parse(piece.substr(kKey.size()));
            if (!id) return std::nullopt;
            return id.value();
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string_view trim_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::string write(std::string_view server, const tamsel_proto::ids::ChannelId& channel,
                  std::int64_t seq, const std::optional<tamsel_proto::ids::MessageId>& thread) {
    std::string link(trim_trailing_slashes(server));
    link += "/m/";
    link += channel.to_string();
    link += '/';
    link += std::to_string(seq);
    if (thread) {
        link += "?thread=";
        link += thread->to_string();
    }
    return link;
}

std::optional<Permalink> parse(std::string_view link, std::string_view server) {
    const auto host =
        trim_trailing_slashes(without_prefixes(without_prefixes(server, "https://"), "http://"));
    std::string_view rest;
    bool schemed = false;
    for (std::string_view scheme : {"tamsel://", "https://", "http://"}) {
        if (link.starts_with(scheme)) {
            rest = link.substr(scheme.size());
            schemed = true;
            break;
        }
    }
    // The order matters: `substr` may only run once `rest` is known to be at least as long as the
    // host. Wanting "/m/" right behind it also keeps the host "a.com" from matching
    // "a.com.org/m/".
    if (!schemed || !rest.starts_with(host) || !rest.substr(host.size()).starts_with("/m/"))
        return std::nullopt;
    rest.remove_prefix(host.size() + 3);

    const auto question = rest.find('?');
    // The query has to come off before the slashes do, so that "c/5/?thread=X" leaves "c/5".
    const auto path = trim_trailing_slashes(rest.substr(0, question));
    const auto query =
        question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto second = path.substr(slash + 1);
    // Exactly two segments are allowed, so "c/5/6" is refused.
    if (second.find('/') != std::string_view::npos) return std::nullopt;
    auto channel = tamsel_proto::ids::ChannelId::parse(path.substr(0, slash));
    if (!channel) return std::nullopt;
    auto seq = decimal(second);
    if (!seq) return std::nullopt;
    return Permalink{channel.value(), *seq, thread_of(query)};
}

}  // namespace tamsel::ui::permalink

#pragma once

// Links to one message on the workspace's own server, both ways:
//   <base>/m/<channel>/<seq>[?thread=<root>]
// where <base> is the server base URL without its trailing "/".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel_proto/ids.hpp"

namespace tamsel::ui::permalink {

struct Permalink {
    tamsel_proto::ids::ChannelId channel;
    std::int64_t seq = 0;
    std::optional<tamsel_proto::ids::MessageId> thread;  // the root, for a thread reply

    bool operator==(const Permalink&) const = default;
};

// The text without any "/" at its end (links of either kind end their path that way).
std::string_view trim_trailing_slashes(std::string_view text);

// The link to a message of `channel`.
std::string write(std::string_view server, const tamsel_proto::ids::ChannelId& channel,
                  std::int64_t seq, const std::optional<tamsel_proto::ids::MessageId>& thread);

// The message a link names, when it is a link to the server at `server`: scheme "tamsel://",
// "https://" or "http://" (whatever the server's own), then the server's host and path exactly
// (byte for byte), "/m/", a channel id and a decimal sequence number (an optional sign, digits,
// nothing else), optional trailing "/", and an optional query whose first "thread=" piece names
// the thread root. A thread value that is no id leaves the link without a thread.
std::optional<Permalink> parse(std::string_view link, std::string_view server);

}  // namespace tamsel::ui::permalink

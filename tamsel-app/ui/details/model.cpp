/*
 * Turns channels, users, pins and errors into the short texts and yes-or-no answers that the
 * details panel shows. The functions keep no state and change nothing; where time matters it comes
 * in through the clock argument. Much of it turns on the channel kind, and the labels, icons and
 * choices handed out are views of constant data, so a caller can keep them. The functions that
 * take the store look up names in it while they run and return strings of their own, which stay
 * valid after the lock is released.
 */
#include "ui/details/model.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ui/clock/clock.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::details {
namespace {

using model::ChannelKind;
using model::NotifyLevel;

// The level is what counts, not the label: the panel passes it to set_level on a click and
// compares it with the stored level to mark a row. Here "Every message" stands for Mentions.
constexpr std::array<Choice, 2> kDirectChoices = {{
    {"Every message", NotifyLevel::Mentions, "It's a direct conversation."},
    {"Nothing", NotifyLevel::Nothing, "Messages wait here quietly."},
}};
constexpr std::array<Choice, 3> kChannelChoices = {{
    {"All new messages", NotifyLevel::Everything, "Anything anyone posts."},
    {"Mentions and replies", NotifyLevel::Mentions,
     "When you're named, and in threads you follow."},
    {"Nothing", NotifyLevel::Nothing, "Mentions still show in the Inbox."},
}};

// Compares with six ASCII characters directly, so the bytes of a multi-byte UTF-8 character never
// match, and a negative char is no problem as it would be for std::isspace.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string title(const tamsel_core::store::Store& store, const model::Channel& channel) {
    if (channel.kind == ChannelKind::Public || channel.kind == ChannelKind::Private)
        return "#" + channel.name;
    return names::conversation(store, channel);
}

std::string_view kind_label(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Public:
            return "Public channel";
        case ChannelKind::Private:
            return "Private channel";
        case ChannelKind::Group:
            return "Group conversation";
        case ChannelKind::Dm:
            break;
    }
    return {};
}

std::string_view kind_icon(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Public:
            return "icons/hash.svg";
        case ChannelKind::Private:
            return "icons/lock.svg";
        case ChannelKind::Group:
            return "icons/users.svg";
        case ChannelKind::Dm:
            break;
    }
    return {};
}

std::string subtitle(ChannelKind kind, std::uint32_t members) {
    const std::string label(kind_label(kind));
    if (members == 0) return label;
    if (members == 1) return label + " \u00b7 1 member";
    return fmt::format("{} \u00b7 {} members", label, members);
}

std::string pin_count(std::uint32_t pins) {
    return pins == 0 ? std::string("None yet") : std::to_string(pins);
}

std::span<const Choice> choices(ChannelKind kind) {
    // The arrays have static storage, so the span stays valid. Callers address a choice by its
    // position, so the index must be used with the same kind it was counted for.
    if (kind == ChannelKind::Dm) return kDirectChoices;
    return kChannelChoices;
}

std::string_view leave_noun(ChannelKind kind) {
    return kind == ChannelKind::Group ? "conversation" : "channel";
}

std::string_view leave_consequence(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Private:
            return "Someone in it will need to add you back.";
        case ChannelKind::Group:
        case ChannelKind::Dm:
            return "Someone in it will need to start a new one with you.";
        case ChannelKind::Public:
            break;
    }
    return "You can join again from the channel browser.";
}

bool owner_badge(ChannelKind kind, bool owner) {
    return owner && (kind == ChannelKind::Public || kind == ChannelKind::Private);
}

std::string bookmark_domain(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos && scheme < url.find_first_of("/?#"))
        url.remove_prefix(scheme + 3);
    // Without a delimiter the length is npos and substr keeps the whole rest.
    url = url.substr(0, url.find_first_of("/?#"));
    while (url.starts_with("www.")) url.remove_prefix(4);
    return std::string(url);
}

std::string handle_line(const model::User& user) {
    std::string_view role;
    if (user.role == model::Role::Admin) role = " \u00b7 Workspace admin";
    if (user.role == model::Role::Guest) role = " \u00b7 Guest";
    return fmt::format("@{}{}", user.handle, role);
}

std::optional<StatusLine> status_line(const model::User& user, const clock::Local& local) {
    if (user.status_text.empty() && user.status_emoji.empty()) return std::nullopt;
    StatusLine line{user.status_emoji, user.status_text};
    if (user.status_until) {
        // A status whose end equals the present moment has already ended. One without an end skips
        // this block and is shown as it is.
        if (*user.status_until <= local.now_ms()) return std::nullopt;
        line.text += " \u00b7 until " + clock::moment(*user.status_until, local);
    }
    return line;
}

std::string pinned_by(const tamsel_core::store::Store& store, const model::Pin& pin,
                      const clock::Local& local) {
    std::string who = "Someone";
    if (store.me && store.me->id == pin.by) {
        who = "you";
    } else if (const auto* user = store.user(pin.by)) {
        std::string_view name = user->name;
        const auto start = std::find_if_not(name.begin(), name.end(), is_space);
        const auto end = std::find_if(start, name.end(), is_space);
        // Takes the first word, so "  Ana Maria" gives "Ana". For an empty or blank name both
        // iterators reach the end, and the name is used unchanged.
        who = start == end ? user->name : std::string(start, end);
    }
    return "Pinned by " + who + " \u00b7 " + conversation::relative_time(pin.at, local);
}

std::string file_names(const model::Message& message) {
    std::string out;
    for (const auto& file : message.files) {
        if (!out.empty()) out += ", ";
        out += file.name;
    }
    return out;
}

bool reload_pins(std::optional<std::size_t> loaded, std::uint32_t store_count,
                 std::optional<std::uint32_t> asked_for) {
    if (!loaded) return false;
    // With 250 pins in the store 100 are wanted, so a loaded list of 100 counts as complete.
    const std::uint32_t wanted = std::min(store_count, kPinsShown);
    if (*loaded == wanted) return false;
    // An empty asked_for differs from every count, so a first mismatch reloads. With 3 loaded and
    // 4 wanted the answer is true; if that load, made for 4, still brings 3, it is false until the
    // count changes.
    return asked_for != wanted;
}

std::string failure_text(const tamsel_core::client::ClientError& error, std::string_view fallback) {
    namespace re = tamsel_proto::rpc::rpc_error;
    // Any other error, including a refusal of another type, falls through to the fallback, because
    // get_if gives null for it.
    if (error.kind == tamsel_core::client::ClientError::Kind::Rpc && error.rpc) {
        if (const auto* f = std::get_if<re::Forbidden>(&*error.rpc)) return f->message;
        if (const auto* i = std::get_if<re::Invalid>(&*error.rpc)) return i->message;
    }
    return std::string(fallback);
}

}  // namespace tamsel::ui::details

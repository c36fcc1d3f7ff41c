// People: profiles and quiet hours, user groups, custom emoji, invitations, passwords and the
// administration of roles and accounts.

#include <algorithm>
#include <cctype>

#include "accounts.hpp"
#include "log_target.hpp"
#include "rpc_call.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_devserver {

// Call this once the change is stored, since both events encode the record as it stands.
// people_version goes up on each call, even if the values came out the same.
void push_profile(Workspace& ws, const User& u, const Session* except) {
    ++ws.people_version;
    tamsel_testing::MsgpackBuilder b;
    encode::user(b, u);
    ws.publish_user(u.id, "profile", encode::tagged("profile", b.bytes()));
    tamsel_testing::MsgpackBuilder e;
    e.map(2).str("user");
    encode::user(e, u);
    e.str("active").boolean(!u.deactivated);
    // `except` holds back only this push; the "profile" event above goes to the person's stream
    // regardless.
    ws.push_ephemeral_all(encode::tagged("user_updated", e.bytes()), except);
}

// The calling connection is left out of "user_updated" because the reply itself carries the new
// profile.
Bytes profile_reply(const Call& c, const User& u) {
    push_profile(c.ws, u, &c.session);
    tamsel_testing::MsgpackBuilder b;
    encode::user(b, u);
    return c.ok("profile", b);
}

namespace rpc_people {

using tamsel_testing::MsgpackBuilder;

constexpr std::size_t kMaxName = 80;
constexpr std::size_t kMaxStatus = 200;
constexpr std::size_t kMaxHandle = 40;
constexpr std::size_t kMaxDescription = 500;
constexpr std::size_t kMaxGroupMembers = 10000;
constexpr std::size_t kMaxEmojiName = 32;
constexpr std::size_t kMaxEmojiBytes = 1024 * 1024;
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 200;
// The 64-bit type matters where days are multiplied: 90 days are 7,776,000,000 ms, more than 32
// bits can hold.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// rpc_channels has functions of the same name and signature; the namespaces keep the two sets from
// clashing.
bool is_admin(const Call& c) {
    return c.user().role == Role::admin;
}

bool is_guest(const Call& c) {
    return c.user().role == Role::guest;
}

// Text made only of white space comes back empty, so callers test for empty after trimming, not
// before.
std::string trimmed(std::string_view text) {
    const auto space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// The cast turns the result of unit straight into a Role, so the order of these names and the
// order of the enumerators belong together.
Role role_of(const Call& c) {
    return static_cast<Role>(c.args.unit("role", {"admin", "member", "guest"}));
}

// Profiles.

Bytes update_profile(const Call& c) {
    auto name = c.args.opt_str("name", 1000);
    auto status = c.args.opt_str("status_text", kMaxStatus);
    // Trimming precedes the length check, so spaces around a name don't count towards the 80. The
    // user is touched only after the checks, and a field that was not sent keeps its value.
    if (name) {
        *name = trimmed(*name);
        if (name->empty()) throw Refusal::invalid("A name can't be empty.");
        if (name->size() > kMaxName) throw Refusal::invalid("A name can be at most 80 characters.");
    }
    User& u = c.user();
    if (name) u.name = std::move(*name);
    if (status) u.status_text = std::move(*status);
    return profile_reply(c, u);
}

Bytes pause_notifications(const Call& c) {
    User& u = c.user();
    // A request without "until" stores none, which clears an earlier pause.
    u.dnd_until = c.args.opt_i64("until");
    return profile_reply(c, u);
}

Bytes set_dnd_schedule(const Call& c) {
    // Stays empty when no schedule is sent, and storing it then removes the one the person had.
    std::optional<DndSchedule> schedule;
    if (const auto given = c.args.opt_args("schedule")) {
        const std::uint16_t start = given->u16("start");
        const std::uint16_t end = given->u16("end");
        const std::uint16_t days = given->u16("days");
        // Times are minutes of the day, so 1439 (23:59) is the last one allowed and 1440 is
        // refused. The start may be later than the end: 1320 to 420 runs from 22:00 to 07:00.
        if (start >= 24 * 60 || end >= 24 * 60)
            throw Refusal::invalid("Quiet hours start and end within the day.");
        // One bit for each weekday: 127 is all seven and 128 is refused. This also makes sure that
        // the cast to eight bits below loses nothing.
        if (days > 0x7f) throw Refusal::invalid("Pick days from Monday to Sunday.");
        schedule = DndSchedule{start, end, static_cast<std::uint8_t>(days)};
    }
    User& u = c.user();
    u.dnd_schedule = schedule;
    return profile_reply(c, u);
}

// User groups.

void push_group(Workspace& ws, const UserGroup& g) {
    MsgpackBuilder b;
    encode::group(b, g);
    ws.push_ephemeral_all(encode::tagged("group_changed", b.bytes()));
}

// Without an id a group is created; with one the stored group is replaced whole, members included,
// so a caller must send the full list and not just the additions.
Bytes save_group(const Call& c) {
    const auto id = c.args.opt_id("id");
    std::string handle = trimmed(c.args.str("handle", 1000));
    std::string name = trimmed(c.args.str("name", 1000));
    std::string description = trimmed(c.args.str("description", kMaxDescription));
    std::vector<Uuid> members = c.args.ids("members", kMaxGroupMembers);
    if (is_guest(c)) throw Refusal::forbidden("Guests can't change groups.");
    UserGroup* existing = id ? c.ws.group(*id) : nullptr;
    // An unknown id is refused instead of being taken as a new group.
    if (id && !existing) throw Refusal::not_found("group");
    // One leading @ is dropped before the checks, so "@ops" is stored as "ops" and a lone "@" is
    // refused as empty.
    if (handle.starts_with('@')) handle.erase(0, 1);
    if (handle.empty()) throw Refusal::invalid("A group needs a handle.");
    if (handle.size() > kMaxHandle)
        throw Refusal::invalid("A handle can be at most 40 characters.");
    if (handle.find_first_of(" \t\r\n") != std::string::npos)
        throw Refusal::invalid("A handle can't hold spaces.");
    if (name.empty()) throw Refusal::invalid("A group needs a name.");
    if (name.size() > kMaxName) throw Refusal::invalid("A name can be at most 80 characters.");
    const std::string folded = lower(handle);
    // Handles are compared in lowercase but stored as typed. The group being saved is left out by
    // its address, so it can keep its handle or change only the case, as from "Ops" to "ops".
    const bool taken = c.ws.handles.contains(folded) ||
                       std::any_of(c.ws.groups.begin(), c.ws.groups.end(), [&](const UserGroup& g) {
                           return &g != existing && lower(g.handle) == folded;
                       });
    if (taken) throw Refusal::invalid("That handle is taken.");
    // Keeps the order in which the members were sent and drops repeats. It runs before a group is
    // added, so an unknown person can't leave a half-filled one behind.
    std::vector<Uuid> kept;
    for (const auto& m : members) {
        const User* who = c.ws.user(m);
        if (!who || who->deactivated) throw Refusal::not_found("user");
        if (std::find(kept.begin(), kept.end(), m) == kept.end()) kept.push_back(m);
    }
    // The list grows only when `existing` is null, so no pointer into it is still needed at that
    // moment, and g stays valid because nothing is added afterwards.
    UserGroup& g = existing ? *existing : c.ws.groups.emplace_back();
    if (!existing) g.id = random_uuid();
    g.handle = std::move(handle);
    g.name = std::move(name);
    g.description = std::move(description);
    g.members = std::move(kept);
    push_group(c.ws, g);
    MsgpackBuilder b;
    encode::group(b, g);
    return c.ok("group", b);
}

Bytes delete_group(const Call& c) {
    const Uuid id = c.args.id("id");
    if (is_guest(c)) throw Refusal::forbidden("Guests can't change groups.");
    // erase_if would pass over an unknown id without a word, so the group is looked up first to be
    // able to refuse.
    if (!c.ws.group(id)) throw Refusal::not_found("group");
    std::erase_if(c.ws.groups, [&](const UserGroup& g) { return g.id == id; });
    MsgpackBuilder b;
    b.map(1).str("id");
    encode::id(b, id);
    c.ws.push_ephemeral_all(encode::tagged("group_removed", b.bytes()));
    return c.done();
}

// Custom emoji.

bool emoji_name(std::string_view name) {
    // The ranges are spelled out instead of using isalnum, so the locale has no say and capitals
    // and non-ASCII letters are refused: "party-2" and "+1" pass, "Party" doesn't.
    return !name.empty() && name.size() <= kMaxEmojiName &&
           std::all_of(name.begin(), name.end(), [](char ch) {
               return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                      ch == '-' || ch == '_';
           });
}

Bytes add_emoji(const Call& c) {
    const std::string name = c.args.str("name", 1000);
    const Uuid file = c.args.id("file");
    if (is_guest(c)) throw Refusal::forbidden("Guests can't add emoji.");
    if (!emoji_name(name))
        throw Refusal::invalid(
            "Emoji names are lowercase letters, numbers, dashes and underscores, 32 at most.");
    const auto picture = c.ws.files.find(file);
    if (picture == c.ws.files.end()) throw Refusal::not_found("file");
    // A stored width is what marks a file as a picture here. The size is checked only if the bytes
    // are present, and a picture of exactly 1,048,576 bytes still passes.
    if (!picture->second.width) throw Refusal::invalid("Use a PNG, GIF, JPEG or WebP picture.");
    if (picture->second.bytes && picture->second.bytes->size() > kMaxEmojiBytes)
        throw Refusal::invalid("That picture is over 1 MB. Try a smaller one.");
    // An exact comparison is enough, since emoji_name lets no capitals through.
    if (std::any_of(c.ws.emoji.begin(), c.ws.emoji.end(),
                    [&](const CustomEmoji& e) { return e.name == name; }))
        throw Refusal::invalid("That name is taken.");
    const CustomEmoji& added = c.ws.emoji.emplace_back(CustomEmoji{name, file, c.me()});
    MsgpackBuilder b;
    encode::custom_emoji(b, c.ws, added);
    c.ws.push_ephemeral_all(encode::tagged("emoji_added", b.bytes()));
    return c.ok("emoji", b);
}

Bytes remove_emoji(const Call& c) {
    const std::string name = c.args.str("name", 1000);
    const auto it = std::find_if(c.ws.emoji.begin(), c.ws.emoji.end(),
                                 [&](const CustomEmoji& e) { return e.name == name; });
    if (it == c.ws.emoji.end()) throw Refusal::not_found("emoji");
    // Ownership is read through `it`, so this has to happen before the erase; the event afterwards
    // uses the local copy of the name.
    if (it->added_by != c.me() && !is_admin(c))
        throw Refusal::forbidden("Only the person who added it or an admin can remove it.");
    c.ws.emoji.erase(it);
    MsgpackBuilder b;
    b.map(1).str("name").str(name);
    c.ws.push_ephemeral_all(encode::tagged("emoji_removed", b.bytes()));
    return c.done();
}

// Invitations and accounts.

bool looks_like_address(std::string_view email) {
    // A rough test: exactly one @ with something on both sides, and no white space, quotes or
    // angle brackets. "a@b" passes; "@b", "a@" and "a@b@c" don't.
    const auto at = email.find('@');
    return email.size() <= 254 && at != 0 && at != std::string_view::npos &&
           at + 1 < email.size() && email.find('@', at + 1) == std::string_view::npos &&
           email.find_first_of(" \t\r\n<>\"") == std::string_view::npos;
}

Bytes create_invite(const Call& c) {
    auto email = c.args.opt_str("email", 1000);
    const Role role = role_of(c);
    const std::uint16_t days = c.args.u16("days");
    const std::uint16_t max_uses = c.args.u16("max_uses");
    if (is_guest(c)) throw Refusal::forbidden("Guests can't invite people.");
    // Letting a member mint admin links would hand out rights the member does not have.
    if (role == Role::admin && !is_admin(c))
        throw Refusal::forbidden("Only admins can invite admins.");
    if (email) {
        *email = lower(trimmed(*email));
        // A blank address counts as none, which makes the invitation an open link instead of an
        // error.
        if (email->empty()) {
            email.reset();
        } else if (!looks_like_address(*email)) {
            throw Refusal::invalid("That isn't an e-mail address.");
        }
    }
    if (days < 1 || days > 90) throw Refusal::invalid("An invitation lasts 1 to 90 days.");
    if (max_uses < 1 || max_uses > 1000)
        throw Refusal::invalid("An invitation is for 1 to 1,000 people.");
    Invite invite;
    invite.code = random_token().substr(0, 32);
    invite.email = email;
    invite.role = role;
    invite.expires_at = c.ws.now() + days * kDayMs;
    // An invitation for one address works once, whatever was asked for: max_uses 50 becomes 1. The
    // number must still be within its range.
    invite.max_uses = email ? 1 : max_uses;
    invite.created_by = c.me();
    const Invite& kept = c.ws.invites.emplace_back(std::move(invite));
    // Only the inviter's handle is logged, not the code, as the code is all that the link adds to
    // the base address.
    tamsel_core::log::info(kTarget, "invitation created", {{"by", c.user().handle}});
    MsgpackBuilder b;
    b.map(3).str("url").str(c.ws.base_url + "/invite/" + kept.code);
    b.str("expires_at").sint(kept.expires_at);
    // No mail is sent here, so the caller has to pass the link on.
    b.str("emailed").boolean(false);
    return c.ok("invite", b);
}

Bytes change_password(const Call& c) {
    const std::string current = c.args.str("current", kMaxPassword);
    const std::string fresh = c.args.str("new", kMaxPassword);
    const auto kept = c.ws.credentials.find(c.me());
    if (kept == c.ws.credentials.end())
        throw Refusal::forbidden("This account signs in without a password.");
    if (!password_matches(*kept->second, current))
        throw Refusal::forbidden("That isn't your current password.");
    // The minimum applies to the new password only, so a shorter one already in use can still be
    // given as the current one.
    if (fresh.size() < kMinPassword)
        throw Refusal::invalid("A password needs at least 8 characters.");
    // A new credential takes the place of the old one instead of being written into it, so whoever
    // still shares the old object sees it unchanged.
    kept->second = std::make_shared<const Credential>(make_credential(fresh));
    tamsel_core::log::info(kTarget, "password changed", {{"handle", c.user().handle}});
    return c.done();
}

// Despite the name the caller can be the person found; deactivate_user rules that out itself, and
// set_role allows it. A deactivated person counts as not found, so deactivating twice is refused.
User& other_person(const Call& c) {
    User* u = c.ws.user(c.args.id("user"));
    if (!u || u->deactivated) throw Refusal::not_found("user");
    return *u;
}

Bytes set_role(const Call& c) {
    User& u = other_person(c);
    const Role role = role_of(c);
    if (!is_admin(c)) throw Refusal::forbidden("Only admins can change roles.");
    if (u.role == role) return c.done();
    // Only active admins count, and the person being changed is one of them: a count of 1 means
    // they are the last and must stay, while with 2 one may step down.
    if (u.role == Role::admin) {
        const auto admins = std::count_if(c.ws.users.begin(), c.ws.users.end(), [](const auto& e) {
            return e.second.role == Role::admin && !e.second.deactivated;
        });
        if (admins <= 1) throw Refusal::invalid("A workspace needs at least one admin.");
    }
    u.role = role;
    // The reply carries no profile, so no connection is left out, not even the caller's.
    push_profile(c.ws, u, nullptr);
    return c.done();
}

Bytes deactivate_user(const Call& c) {
    User& u = other_person(c);
    if (!is_admin(c)) throw Refusal::forbidden("Only admins can deactivate people.");
    // This also keeps an admin in the workspace: the caller is one and stays, so no count is
    // needed as in set_role.
    if (u.id == c.me()) throw Refusal::invalid("You can't deactivate yourself.");
    // The record stays and is only flagged, and the flag must be set before push_profile, which
    // sends "active" from it.
    u.deactivated = true;
    c.ws.revoke_all(u.id);
    push_profile(c.ws, u, nullptr);
    tamsel_core::log::info(kTarget, "person deactivated", {{"handle", u.handle}});
    return c.done();
}

// Only handlers listed here are handed out by people_operations.
const Operation kOperations[] = {
    {"update_profile", update_profile},     {"pause_notifications", pause_notifications},
    {"set_dnd_schedule", set_dnd_schedule}, {"save_group", save_group},
    {"delete_group", delete_group},         {"add_emoji", add_emoji},
    {"remove_emoji", remove_emoji},         {"create_invite", create_invite},
    {"change_password", change_password},   {"set_role", set_role},
    {"deactivate_user", deactivate_user},
};

}  // namespace rpc_people

std::span<const Operation> people_operations() {
    return rpc_people::kOperations;
}

}  // namespace tamsel_devserver

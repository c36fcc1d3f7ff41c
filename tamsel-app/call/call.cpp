/*
 * Keeps the rules for the huddle's shared state and turns it into copies that views can draw. The
 * readers take the mutex once, copy what they need and release it, so drawing never holds up the
 * media side. Reactions enter through CallHandle::react, which checks the emoji, adds it under the
 * lock and then announces the change.
 */
#include "call/call.hpp"

#include <algorithm>

#include "ui/mini/mini_call.hpp"

namespace tamsel::call {

std::optional<std::string_view> reaction_emoji(std::string_view bytes) {
    for (const std::string_view emoji : REACTION_EMOJI)
        if (emoji == bytes) return emoji;
    return std::nullopt;
}

namespace {
bool floating(const Reaction& reaction, Clock::time_point now) {
    // The end is exclusive: at 2599 ms a reaction still floats, at 2600 ms it does not.
    return reaction.at > now || now - reaction.at < kReactionLife;
}
}  // namespace

void Shared::react(std::string who, std::string_view emoji, Clock::time_point now) {
    ++reaction_seq;
    // Expired entries go first so that they do not count towards either limit. A sender with five
    // still floating then loses their own oldest, and only a list still at 40 loses its first.
    std::erase_if(reactions, [&](const Reaction& r) { return !floating(r, now); });
    const auto own = std::count_if(reactions.begin(), reactions.end(),
                                   [&](const Reaction& r) { return r.who == who; });
    if (static_cast<std::size_t>(own) >= kReactionsPerSender)
        reactions.erase(std::find_if(reactions.begin(), reactions.end(),
                                     [&](const Reaction& r) { return r.who == who; }));
    if (reactions.size() >= kReactionsInAll) reactions.erase(reactions.begin());
    reactions.push_back(Reaction{std::move(who), now, emoji, reaction_seq});
}

std::vector<Reaction> live_reactions(Shared& shared, Clock::time_point now) {
    std::vector<Reaction> out;
    std::lock_guard lock(shared.mutex);
    for (const auto& reaction : shared.reactions)
        if (floating(reaction, now)) out.push_back(reaction);
    return out;
}

std::vector<Person> people_of(Shared& shared, const std::optional<ids::UserId>& me) {
    std::vector<Person> out;
    std::lock_guard lock(shared.mutex);
    out.reserve(shared.participants.size() + 1);
    // A switched-off camera hides the last local frame, and speaking counts only with the
    // microphone on.
    out.push_back(Person{"me", "You", me, shared.camera ? shared.local_frame : std::nullopt,
                         shared.speaking && shared.mic, shared.hand, !shared.mic});
    for (const auto& [identity, p] : shared.participants) {
        std::optional<ids::UserId> user;
        // An identity that does not parse as a user id keeps its row, just without a user.
        if (auto parsed = ids::UserId::parse(identity)) user = *parsed;
        out.push_back(Person{identity, p.name, user, p.camera, p.speaking, p.hand, false});
    }
    return out;
}

std::vector<Screen> screens_of(Shared& shared) {
    std::vector<Screen> out;
    std::lock_guard lock(shared.mutex);
    for (const auto& [identity, p] : shared.participants)
        if (p.sharing) out.push_back(Screen{p.name, p.screen});
    return out;
}

Frames frames_of(Shared& shared) {
    Frames out;
    std::lock_guard lock(shared.mutex);
    out.cameras.emplace("me", shared.camera ? shared.local_frame : std::nullopt);
    for (const auto& [identity, p] : shared.participants) {
        out.cameras.emplace(identity, p.camera);
        if (p.sharing) out.screens.push_back(p.screen);
    }
    return out;
}

Status CallHandle::status() const {
    std::lock_guard lock(shared()->mutex);
    return shared()->status;
}

void CallHandle::react(std::string_view emoji) {
    const auto known = reaction_emoji(emoji);
    if (!known) return;
    {
        // The lock ends before changed is emitted: a slot that reads people() or status() locks
        // the same mutex and would deadlock.
        std::lock_guard lock(shared()->mutex);
        shared()->react("me", *known);
    }
    Q_EMIT changed();
}

std::shared_ptr<Shared> shared_for(const CallSpec& spec) {
    auto shared = std::make_shared<Shared>();
    shared->mic = spec.mic;
    shared->fake_camera = spec.fake_camera;
    // The camera starts on only when it is the synthetic one.
    shared->camera = spec.fake_camera;
    return shared;
}

QWidget* open_mini(CallHandle& call, const std::string& title) {
    return ui::mini::MiniCall::open(call, title, {});
}

}  // namespace tamsel::call

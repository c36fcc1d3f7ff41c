/*
 * Builds the words and times the status editor shows from fixed tables, a user record and the
 * viewer's clock. The presets and the "Clear after" choices are constant arrays; lasts_label()
 * searches the second, and preset_note() falls back on it for the note beside a preset. The pause
 * choices are computed afresh from the clock on each call. Nothing here keeps changing state, so
 * the results depend on the arguments alone.
 */
#include "ui/status/choices.hpp"

#include <cctype>

#include <fmt/format.h>

#include "ui/clock/clock.hpp"
#include "ui/remind/remind.hpp"

namespace tamsel::ui::status {
namespace {

using clock::Lasts;

constexpr std::int64_t kSecond = 1000;
// Minutes after midnight: 540 is 09:00, the hour at which "Until tomorrow" ends.
constexpr int kNine = 9 * 60;

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of UTF-8 text can be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The position matters: the editor builds row ids from the index and hands the same index to
// apply_preset().
const std::array<Preset, 5>& presets() {
    static const std::array<Preset, 5> all = {{
        {"\U0001F4C5", "In a meeting", Lasts{Lasts::Minutes{60}}},
        {"\U0001F68C", "Commuting", Lasts{Lasts::Minutes{30}}},
        {"\U0001F3A7", "Focusing", Lasts{Lasts::Minutes{120}}},
        {"\U0001F912", "Out sick", Lasts{Lasts::Today{}}},
        {"\U0001F334", "On vacation", Lasts{Lasts::Never{}}},
    }};
    return all;
}

const std::array<ClearAfter, 6>& clear_after() {
    static const std::array<ClearAfter, 6> all = {{
        {Lasts{Lasts::Never{}}, "Don't clear"},
        {Lasts{Lasts::Minutes{30}}, "30 minutes"},
        {Lasts{Lasts::Minutes{60}}, "1 hour"},
        {Lasts{Lasts::Minutes{240}}, "4 hours"},
        {Lasts{Lasts::Today{}}, "Today"},
        {Lasts{Lasts::ThisWeek{}}, "This week"},
    }};
    return all;
}

std::string lasts_label(const Lasts& lasts) {
    for (const auto& c : clear_after())
        if (c.lasts == lasts) return c.label;
    return {};
}

std::string preset_note(const Lasts& lasts) {
    std::string label = lasts_label(lasts);
    // Sixty minutes has a label in the table and so never gets here, which is why the hour form
    // can be plural: 120 gives "2 hours".
    if (label.empty()) {
        // "Focusing" lasts two hours, which no clear-after choice offers.
        if (const auto* m = std::get_if<Lasts::Minutes>(&lasts.choice))
            label = m->count % 60 == 0 ? fmt::format("{} hours", m->count / 60)
                                       : fmt::format("{} minutes", m->count);
    }
    return "\u00b7 " + lower(label);
}

std::vector<PauseChoice> pause_choices(const clock::Local& local) {
    const std::int64_t now = local.now_ms();
    std::vector<PauseChoice> out = {
        {"30 minutes", now + 1800 * kSecond},
        {"1 hour", now + 3600 * kSecond},
        {"2 hours", now + 7200 * kSecond},
        {"Until tomorrow", now + 43200 * kSecond},
    };
    // The next calendar date, not the date 24 hours on: a 23-hour day would skip one.
    if (const auto today = local.zone().civil(now))
        if (const auto nine = remind::local_instant(local.zone(), today->julian_day + 1, kNine))
            out[3].until = *nine;
    return out;
}

// An emoji or a text alone is enough. The end is exclusive, so at exactly status_until the status
// is over; without an end it lasts.
bool has_status(const model::User& user, std::int64_t now) {
    return (!user.status_text.empty() || !user.status_emoji.empty()) &&
           (!user.status_until || now < *user.status_until);
}

std::string pause_state(const model::User& user, std::int64_t now, const clock::Zone& zone) {
    if (const auto until = clock::dnd_until_label(user, now, zone))
        return "Notifications paused " + *until;
    // The editor compares the result with this exact sentence to choose between the bell and the
    // moon, so the two must change together.
    return "Notifications are on";
}

// Looks only at dnd_until, not at the quiet hours schedule.
bool pause_running(const model::User& user, std::int64_t now) {
    return user.dnd_until && now < *user.dnd_until;
}

std::string quiet_hours_line(const std::optional<model::DndSchedule>& schedule) {
    if (!schedule) return "Set quiet hours in Settings \u203a Notifications.";
    return fmt::format("Quiet hours: {}\u2013{}, {}. Change them in Settings.",
                       clock::time_of_day(schedule->start), clock::time_of_day(schedule->end),
                       lower(clock::days_label(schedule->days)));
}

std::string saved_emoji(const std::string& chosen, const std::string& text) {
    if (!chosen.empty()) return chosen;
    return text.empty() ? std::string() : std::string("\U0001F4AC");
}

}  // namespace tamsel::ui::status

#pragma once

// The status editor's words and times apart from drawing: the presets, the "Clear after" and
// pause choices, and the lines about the person's pause and quiet hours. Times are read from
// the viewer's clock and zone, which callers may fix.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_proto/model/user.hpp"
#include "ui/clock/lasts.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::status {

namespace model = tamsel_proto::model;

struct Preset {
    const char* emoji;
    const char* text;
    clock::Lasts lasts;
};
const std::array<Preset, 5>& presets();

struct ClearAfter {
    clock::Lasts lasts;
    const char* label;
};
const std::array<ClearAfter, 6>& clear_after();

// The label of the "Clear after" choice of that duration; empty when no choice has it.
std::string lasts_label(const clock::Lasts& lasts);
// "· 1 hour", "· don't clear"; a duration without a label gives "· 2 hours" for whole hours,
// else "· 90 minutes".
std::string preset_note(const clock::Lasts& lasts);

struct PauseChoice {
    std::string label;
    std::int64_t until = 0;

    friend bool operator==(const PauseChoice&, const PauseChoice&) = default;
};
// "30 minutes", "1 hour", "2 hours" and "Until tomorrow": 09:00 on the next calendar date (the
// first instant after a gap that skips it), or twelve hours from now beyond the calendar.
std::vector<PauseChoice> pause_choices(const clock::Local& local);

// Whether the person has a status that has not ended.
bool has_status(const model::User& user, std::int64_t now);
// "Notifications paused until 3:30 PM", or "Notifications are on".
std::string pause_state(const model::User& user, std::int64_t now, const clock::Zone& zone);
// Whether a pause of their own runs now (which "Resume" ends).
bool pause_running(const model::User& user, std::int64_t now);
// "Quiet hours: 6:00 PM–9:00 AM, weekdays. Change them in Settings." or the hint to set them.
std::string quiet_hours_line(const std::optional<model::DndSchedule>& schedule);
// The emoji a saved status carries: the chosen one, else the speech balloon beside a text.
std::string saved_emoji(const std::string& chosen, const std::string& text);

}  // namespace tamsel::ui::status

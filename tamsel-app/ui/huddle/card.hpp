#pragma once

// The card of the joined huddle, pinned below the sidebar's list: the conversation's name and
// the running time after the live wave, up to six faces with speaking rings and raised hands,
// one status line, the prompt to view a shared screen, and the controls for the microphone,
// the camera, sharing, the stage and leaving. Built from a copy of the huddle's state and the
// Store; painted with hit targets by the elements' ids.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QRectF>
#include <QSet>
#include <QString>

#include "app/theme.hpp"
#include "call/call.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/user.hpp"

class QPainter;

namespace tamsel::ui::huddle {

namespace ids = tamsel_proto::ids;

inline constexpr double kCardPadding = 12;
inline constexpr double kCardBelow = 8;
inline constexpr double kCardRadius = 10;
inline constexpr std::size_t kCardFaces = 6;
inline constexpr double kCardAvatar = 24;
inline constexpr double kCardFace = kCardAvatar + 8;  // two 2 px frames around the avatar
inline constexpr double kControl = 32;
// A decline is told on the card for this long after it arrived.
inline constexpr std::chrono::seconds kDeclineShown{8};

// What the card reads of the huddle, copied before the Store's read lock is taken: the
// huddle's accessors read the Store themselves.
struct CallView {
    ids::ChannelId channel;
    std::vector<call::Person> people;
    std::vector<call::Screen> screens;
    call::Status status;
    std::int64_t started_at = 0;  // ms since the Unix epoch
    bool mic = true;
    bool camera = false;
    bool sharing = false;
};
// The huddle's name: "#" and the name of a channel, the conversation's name for a direct or
// group conversation, "Huddle" for a conversation the Store does not hold.
QString huddle_title(const tamsel_core::store::Store& store, const ids::ChannelId& channel);

// Takes the huddle's lock once for each flag.
CallView view_of(const call::CallHandle& call);

enum class ControlState : std::uint8_t { Normal = 0, Off = 1, On = 2, Danger = 3 };

// One 32 × 32 button of the card.
struct Control {
    QString id;
    std::string_view icon;
    ControlState state = ControlState::Normal;
    QString tooltip;
    bool operator==(const Control&) const = default;
};

// A face of the first six rows that name a user; a row without one counts among the six but
// draws nothing.
struct CardFace {
    ids::UserId id;
    std::optional<tamsel_proto::model::User> user;  // none: not in the workspace
    bool speaking = false;
    bool hand = false;
};

struct Card {
    ids::ChannelId channel;
    QString title;
    QString time;
    bool live = false;  // someone is speaking: the wave may move
    std::vector<CardFace> faces;
    std::size_t more = 0;
    QString status;  // empty: no status line
    bool failed = false;
    std::optional<QString> view;  // "<first name> is sharing"
    bool stage = false;
    std::array<Control, 5> controls;  // mic, camera, share, stage, leave
};

struct CardClock {
    std::int64_t wall_ms = 0;           // ms since the Unix epoch
    tamsel_core::store::Instant now{};  // the monotonic clock declines are aged by
};

// The running time from the start to `now`: "4:07", from an hour on "1:02:03"; a start in
// the future, or a clock before the epoch, reads from 0.
QString running_time(std::int64_t started_at, std::int64_t now);

// The card; the caller holds the Store's read lock.
Card card(const CallView& call, const tamsel_core::store::Store& store, bool stage_shown,
          const CardClock& clock);

// Moves the card's running time on to `wall_ms` (ms since the Unix epoch); the rest of the
// card stays as it was built.
void retime(Card& card, std::int64_t started_at, std::int64_t wall_ms);

// The height of the card (its margin below not included).
double card_height(const Card& card);

// Where the card's elements lie inside its rect.
struct CardTarget {
    QString id;
    QRectF rect;
    QString tooltip;
    bool pointer = false;
};
std::vector<CardTarget> card_targets(const Card& card, const QRectF& rect);

// `hovered` holds the ids under the pointer; `wave_ms` is the animation clock.
void paint_card(QPainter& painter, const QRectF& rect, const Card& card,
                const theme::Palette& palette, const QSet<QString>& hovered, std::int64_t wave_ms);
void paint_control(QPainter& painter, const QRectF& rect, const Control& control,
                   const theme::Palette& palette, bool hovered);

}  // namespace tamsel::ui::huddle

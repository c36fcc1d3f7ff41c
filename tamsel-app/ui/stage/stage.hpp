#pragma once

// The stage: the full view of the joined huddle on its dark ground. A header with the live
// wave, the title, the running time and the count of people, the stop-sharing pill and "Back to
// chat"; a grid of large tiles, or the first shared screen beside a strip of five small tiles;
// and floating at the bottom the notice pill, the reaction tray and the dock of controls. Built
// from a copy of the huddle's state, laid out and painted with hit targets by the elements' ids.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include "app/theme.hpp"
#include "call/call.hpp"
#include "ui/stage/tile.hpp"

class QPainter;

namespace tamsel::ui::stage {

inline constexpr double kHeaderHeight = 52;
inline constexpr double kBodySide = 12;
inline constexpr double kBodyBelow = 88;
inline constexpr double kGap = 8;
inline constexpr double kStripWidth = 240;
inline constexpr double kStripTile = 150;
inline constexpr std::size_t kStripTiles = 5;
inline constexpr double kFooterBelow = 20;
inline constexpr double kControlSide = 40;
inline constexpr double kTrayButton = 36;

// Tiles per row of the grid for n people: 1; 2 up to four; 3 up to nine; 4 beyond.
int columns(std::size_t people);

enum class ControlState : std::uint8_t { Normal = 0, Off = 1, On = 2 };

// One 40 × 40 button of the dock.
struct Control {
    QString id;
    std::string_view icon;
    ControlState state = ControlState::Normal;
    QString tooltip;
    bool operator==(const Control&) const = default;
};
// The buttons of the dock in order, the separators and Leave aside.
inline constexpr std::size_t kControls = 5;  // mic, camera, share, hand, react

// What the stage reads of the huddle: copies, each flag under its own short lock.
struct StageInput {
    call::Status status;
    std::vector<call::Person> people;
    std::vector<call::Screen> screens;
    std::vector<call::Reaction> reactions;
    std::optional<std::string> notice;
    std::string title;
    std::int64_t started_at = 0;  // ms since the Unix epoch
    bool mic = true;
    bool camera = false;
    bool sharing = false;
    bool hand = false;
    bool tray_open = false;
};
StageInput input_of(const call::CallHandle& call);

struct StageClock {
    std::int64_t wall_ms = 0;       // ms since the Unix epoch
    call::Clock::time_point now{};  // what reactions are timed by
};

struct ScreenPanel {
    QString label;  // "<first word>'s screen"
    std::optional<tamsel_media::Frame> frame;
};

struct Stage {
    QString title;
    QString subtitle;
    bool failed = false;   // the subtitle is the reason the huddle failed
    bool live = false;     // someone speaks: the wave moves
    bool sharing = false;  // the local user shares: the stop-sharing pill
    std::vector<Tile> tiles;
    std::optional<ScreenPanel> screen;  // the screen layout; the tiles are the strip's
    int columns = 1;
    std::optional<QString> notice;
    bool tray_open = false;
    bool floating = false;  // reactions float
    std::array<Control, kControls> controls;
};

// The subtitle: "Joining…", the running time with " · Waiting for others" or " · N people",
// or "Couldn't join: " and the failure.
QString subtitle(const call::Status& status, std::size_t people, std::int64_t started_at,
                 std::int64_t wall_ms);

// The caller holds the Store's read lock when `users` is the Store's.
Stage build(const StageInput& input, const Users& users, const StageClock& clock);

// Where everything lies in a stage of `size`.
struct StageLayout {
    QRectF wave, title, subtitle, stop_sharing, back;
    std::vector<QRectF> tiles;
    QRectF screen, screen_label;
    QRectF notice;
    QRectF tray;
    std::array<QRectF, call::REACTION_EMOJI.size()> reactions;
    QRectF dock;
    std::array<QRectF, kControls> controls;
    std::array<QRectF, 2> separators;
    QRectF leave;
};
StageLayout layout(const Stage& stage, const QSizeF& size);

// The elements with their ids and tooltips, the later ones over the earlier.
struct StageTarget {
    QString id;
    QRectF rect;
    QString tooltip;
    bool pointer = false;
};
std::vector<StageTarget> stage_targets(const Stage& stage, const StageLayout& at);

// The id of a tray button: "react-" + the emoji.
QString react_id(std::string_view emoji);

// `hovered` is the id under the pointer; `wave_ms` the animation clock.
void paint_stage(QPainter& painter, const QSizeF& size, const Stage& stage, const StageLayout& at,
                 const theme::Palette& palette, const QString& hovered, std::int64_t wave_ms,
                 Pictures& pictures);
void paint_control(QPainter& painter, const QRectF& rect, const Control& control,
                   const theme::Palette& palette, bool hovered);

}  // namespace tamsel::ui::stage

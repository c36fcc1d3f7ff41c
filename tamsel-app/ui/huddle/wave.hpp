#pragma once

// The live-huddle sign: four 2 px bars in a 12 px high row with 2 px gaps. At rest they stand
// 4, 10, 7 and 5 px high; while live each breathes between 0.5 and 1.15 times its height over
// 1100 ms, out of step with the others by its phase.

#include <array>
#include <cstdint>
#include <optional>

#include <QColor>
#include <QPointF>

class QPainter;

namespace tamsel::ui::huddle {

struct WaveBar {
    float rest;   // px
    float phase;  // fraction of a period
};
inline constexpr std::array<WaveBar, 4> kWaveBars = {{
    {4, 0.00f},
    {10, 0.32f},
    {7, 0.64f},
    {5, 0.18f},
}};
inline constexpr int kWavePeriodMs = 1100;
inline constexpr double kWaveBarWidth = 2;
inline constexpr double kWaveGap = 2;
inline constexpr double kWaveHeight = 12;
inline constexpr double kWaveMinBar = 2;
inline constexpr double kWaveWidth = 4 * kWaveBarWidth + 3 * kWaveGap;

using WaveHeights = std::array<double, 4>;

// Where in its period the wave is at a monotonic time in ms.
double wave_progress(std::int64_t ms);
// The bars' heights at a progress 0..1, or at rest without one.
WaveHeights wave_heights(std::optional<double> progress);
// Whether a wave marked live moves now: never while the desktop asks for reduced motion.
bool wave_moves(bool live);
// The bars as drawn at `ms` of the animation clock: moving when wave_moves(live), else at rest.
WaveHeights wave_at(bool live, std::int64_t ms);
// The bars, centred on the row's middle, from the row's top left.
void paint_wave(QPainter& painter, const QPointF& top_left, const QColor& colour,
                const WaveHeights& heights);

}  // namespace tamsel::ui::huddle

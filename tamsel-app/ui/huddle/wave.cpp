/*
 * Turns a time on the animation clock into four bar heights and draws them. wave_at joins the
 * steps: wave_moves decides whether to animate, and wave_heights gets either a fraction of a
 * period or nothing, which means rest. No state is kept between frames.
 */
#include "ui/huddle/wave.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>

#include "platform/motion.hpp"

namespace tamsel::ui::huddle {

double wave_progress(std::int64_t ms) {
    // The second modulo keeps a negative time in range: -100 stays -100, then becomes 1000.
    const std::int64_t at = ((ms % kWavePeriodMs) + kWavePeriodMs) % kWavePeriodMs;
    return static_cast<double>(at) / kWavePeriodMs;
}

WaveHeights wave_heights(std::optional<double> progress) {
    WaveHeights out{};
    for (std::size_t i = 0; i < kWaveBars.size(); ++i) {
        const auto& bar = kWaveBars[i];
        if (!progress) {
            out[i] = bar.rest;
            continue;
        }
        const double breath = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (*progress + bar.phase));
        // The factor runs from 0.5 to 1.15, so the 4 px bar falls to 2 and the 10 px bar rises to
        // 11.5, both just within the clamp.
        out[i] = std::clamp(bar.rest * (breath * 0.65 + 0.5), kWaveMinBar, kWaveHeight);
    }
    return out;
}

bool wave_moves(bool live) {
    return live && !platform::motion::reduced();
}

WaveHeights wave_at(bool live, std::int64_t ms) {
    return wave_heights(wave_moves(live) ? std::optional<double>(wave_progress(ms)) : std::nullopt);
}

void paint_wave(QPainter& painter, const QPointF& top_left, const QColor& colour,
                const WaveHeights& heights) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    double x = top_left.x();
    for (const double height : heights) {
        const double y = top_left.y() + (kWaveHeight - height) / 2;
        painter.drawRoundedRect(QRectF(x, y, kWaveBarWidth, height), 1, 1);
        x += kWaveBarWidth + kWaveGap;
    }
    painter.restore();
}

}  // namespace tamsel::ui::huddle

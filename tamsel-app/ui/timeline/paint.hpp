#pragma once

// Measuring and painting the timeline's rows: the intro, day separators, the "NEW" divider,
// huddle notices and, until the message row proper takes over, a plain message row (avatar,
// author, time and the text as it stands). Rows paint from their own copied data only.

#include <optional>

#include <QRect>
#include <QString>

#include "theme.hpp"
#include "ui/hit/hit.hpp"
#include "ui/timeline/model.hpp"

class QPainter;

namespace tamsel::ui::timeline {

inline constexpr int kFlashMs = 2000;

struct PaintContext {
    const theme::Palette* palette = nullptr;
    bool compact = false;
    // The element id under the pointer, for hover backgrounds.
    QString hovered;
    std::optional<std::pair<ids::MessageId, Instant>> flash;
    Instant now{};
};

int measure_row(const Row& row, int width, bool compact);
void paint_row(const Row& row, QPainter& painter, const QRect& rect, const PaintContext& ctx);

// The pointer targets of a row placed at `rect`; `add_people` is the intro button's action.
void row_targets(const Row& row, const QRect& rect, hit::Registry& registry,
                 const std::function<void()>& add_people);

}  // namespace tamsel::ui::timeline

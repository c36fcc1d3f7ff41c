#pragma once

// Measuring and painting the timeline's rows: the intro, day separators, the "NEW" divider,
// huddle notices, and the messages through the message row each of them holds. Rows paint from
// their own copied data only.

#include <functional>
#include <optional>

#include <QRect>
#include <QString>

#include "app/theme.hpp"
#include "ui/conversation/model.hpp"
#include "ui/hit/hit.hpp"
#include "ui/media/media.hpp"
#include "ui/message/attachments.hpp"

class QPainter;

namespace tamsel::ui::timeline {

struct PaintContext {
    const theme::Palette* palette = nullptr;
    bool compact = false;
    // The element id under the pointer, for hover backgrounds.
    QString hovered;
    // The pointer in the rows' coordinates, while it is over the list.
    std::optional<QPointF> pointer;
    std::optional<std::pair<ids::MessageId, Instant>> flash;
    Instant now{};
    media::Media* media = nullptr;
    attachments::Fades* fades = nullptr;
    // The height of the inline editor the message being edited makes room for.
    std::optional<double> editor_height;
};

// What a message row is drawn with.
message::Env env_of(const PaintContext& ctx);

int measure_row(const Row& row, int width, const PaintContext& ctx);
// True while the row animates (a flash, a picture fading in): paint again soon.
bool paint_row(const Row& row, QPainter& painter, const QRect& rect, const PaintContext& ctx);

// The pointer targets of a row placed at `rect`; `add_people` is the intro button's action.
void row_targets(const Row& row, const QRect& rect, hit::Registry& registry,
                 const std::function<void()>& add_people, const PaintContext& ctx);

}  // namespace tamsel::ui::timeline

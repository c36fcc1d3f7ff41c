/*
 * Turns the state of a call into a painted stage in separate steps. input_of copies the state out
 * of the call, build shapes it into a Stage of finished texts, tiles and controls, and layout
 * computes rectangles for that Stage at a given size. stage_targets and paint_stage then both read
 * the same Stage and StageLayout, which keeps the hit areas on top of what is drawn. Tiles and
 * controls are matched to their rectangles by index, so a layout belongs to the Stage it was made
 * from and has to be computed again when that changes.
 */
#include "ui/stage/stage.hpp"

#include <algorithm>
#include <vector>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/conversation/model.hpp"
#include "ui/huddle/card.hpp"
#include "ui/huddle/paint.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/stage/tip.hpp"

namespace tamsel::ui::stage {
namespace {

using huddle::elided_line;
using huddle::fill_rounded;
using huddle::font;
using theme::Palette;

// Pixel measures shared by the place_ and paint_ functions. Layout adds them up to size a box, and
// painting subtracts the same ones to find the icon and text inside it, so a measure has to change
// for both at once.
constexpr double kHeaderLeft = 16;
constexpr double kHeaderRight = 12;
constexpr double kHeaderGap = 12;
constexpr double kPillHeight = 28;
constexpr double kPillPad = 12;
constexpr double kBackPad = 8;
constexpr double kInnerGap = 6;
constexpr double kSmallIcon = 14;
constexpr double kControlIcon = 20;
constexpr double kDockPad = 8;
constexpr double kTrayPad = 6;
constexpr double kTrayGap = 4;
constexpr double kBorder = 1;
constexpr double kSeparatorHeight = 24;
constexpr double kSeparatorMargin = 4;
constexpr double kLeavePad = 16;
constexpr double kNoticePadX = 12;
constexpr double kNoticePadY = 4;
constexpr double kScreenLabelPadX = 8;
constexpr double kScreenLabelPadY = 3;

// The fixed colours of the stage, the same in both appearances.
const QColor kDim(0xf2, 0xf0, 0xed, 0x99);
const QColor kScreenFill(0x0a, 0x09, 0x09);
const QColor kScreenLabel(0x0e, 0x0d, 0x0c, 0x9e);
// The fourth value is the alpha: 0xdb is 219 of 255, about 86 %, so the tiles under the dock, the
// tray and the notice still show through faintly.
const QColor kFloatFill(0x1e, 0x1b, 0x1a, 0xdb);
const QColor kFloatBorder(0xff, 0xff, 0xff, 0x1a);
const QColor kNoticeText(0xf2, 0xf5, 0xf5, 0xcc);
const QColor kSeparator(0xff, 0xff, 0xff, 0x1f);
const QColor kBackHover(0xff, 0xff, 0xff, 0x14);
const QColor kControlFill(0xff, 0xff, 0xff, 0x14);
const QColor kControlHover(0xff, 0xff, 0xff, 0x24);

const QString kStopSharing = QStringLiteral("You're sharing \u00b7 Stop");
const QString kBackToChat = QStringLiteral("Back to chat");
const QString kLeave = QStringLiteral("Leave");
const QString kConnecting = QStringLiteral("Connecting to the screen\u2026");

// The length is passed along because a string_view need not end in a null character.
QString text_of(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The added pixel is slack: a box sized from this is slightly wider than its text, so rounding
// does not cause the text to be cut short.
double advance(const QFont& f, const QString& text) {
    return QFontMetricsF(f).horizontalAdvance(text) + 1;
}

// A rounded box with a 1 px border inside its edge. The border is filled as a ring rather than
// stroked: the box floats over the tiles, so it is painted again with every new picture, and
// a stroke costs far more than a fill. The fill reaches the middle of the border, as under a pen.
void fill_bordered(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const double half = kBorder / 2;
    p.drawRoundedRect(r.adjusted(half, half, -half, -half), radius - half, radius - half);
    // Under the odd-even rule the area inside both rounded rectangles counts as outside, which
    // leaves just the 1 px band between them to be filled. The inner radius is smaller by the
    // border width, so the band stays equally wide round the corners.
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(r, radius, radius);
    ring.addRoundedRect(r.adjusted(kBorder, kBorder, -kBorder, -kBorder), radius - kBorder,
                        radius - kBorder);
    p.fillPath(ring, kFloatBorder);
}

QRectF centred_square(const QRectF& around, double side) {
    return QRectF(around.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
}

// The order is part of the contract with place_footer, which puts a separator after the third
// control and another after the fifth. Microphone and camera show Off while they are disabled; the
// other three show On while they are active and Normal otherwise.
std::array<Control, kControls> controls_of(const StageInput& in) {
    using S = ControlState;
    return {{
        in.mic ? Control{QStringLiteral("mic"), "icons/mic.svg", S::Normal,
                         tip(QStringLiteral("Mute"), "shift-cmd-a")}
               : Control{QStringLiteral("mic"), "icons/mic-off.svg", S::Off,
                         tip(QStringLiteral("Unmute"), "shift-cmd-a")},
        in.camera ? Control{QStringLiteral("camera"), "icons/video.svg", S::Normal,
                            tip(QStringLiteral("Turn camera off"), "shift-cmd-v")}
                  : Control{QStringLiteral("camera"), "icons/video-off.svg", S::Off,
                            tip(QStringLiteral("Turn camera on"), "shift-cmd-v")},
        Control{QStringLiteral("share"), "icons/monitor-up.svg", in.sharing ? S::On : S::Normal,
                in.sharing ? tip(QStringLiteral("Stop sharing"), "shift-cmd-s")
                           : tip(QStringLiteral("Share your screen"), "shift-cmd-s")},
        Control{QStringLiteral("hand"), "icons/hand.svg", in.hand ? S::On : S::Normal,
                in.hand ? tip(QStringLiteral("Lower your hand"), "shift-cmd-r")
                        : tip(QStringLiteral("Raise your hand"), "shift-cmd-r")},
        Control{QStringLiteral("react"), "icons/face-slightly-smiling.svg",
                in.tray_open ? S::On : S::Normal, QStringLiteral("React")},
    }};
}

// Works inwards from the right edge: the back button first, then the stop button if the user is
// sharing, each moving `right` further left. The wave has a fixed place on the left, and the two
// texts divide what remains between them.
void place_header(const Stage& stage, const QSizeF& size, StageLayout& at) {
    const double mid = kHeaderHeight / 2;
    double right = size.width() - kHeaderRight;
    const double back_width =
        kBackPad + kIconPx + kInnerGap + advance(font(13, 500), kBackToChat) + kBackPad;
    at.back = QRectF(right - back_width, mid - kPillHeight / 2, back_width, kPillHeight);
    right = at.back.left() - kHeaderGap;
    if (stage.sharing) {
        const double pill =
            kPillPad + kSmallIcon + kInnerGap + advance(font(12, 600), kStopSharing) + kPillPad;
        at.stop_sharing = QRectF(right - pill, mid - kPillHeight / 2, pill, kPillHeight);
        right = at.stop_sharing.left() - kHeaderGap;
    }
    at.wave =
        QRectF(kHeaderLeft, mid - huddle::kWaveHeight / 2, huddle::kWaveWidth, huddle::kWaveHeight);
    // The title and the subtitle share what the buttons leave; the title gives way first.
    const double left = at.wave.right() + kHeaderGap;
    // A narrow window can put `right` to the left of `left`; the clamp turns that into no room
    // instead of a negative width.
    const double room = std::max(0.0, right - left);
    const double sub_natural = advance(font(12), stage.subtitle);
    const double title_natural = advance(font(15, 600), stage.title);
    // The subtitle is promised its natural width or half the room, whichever is less, and the
    // title takes at most the rest. With a room of 300, a title of 250 and a subtitle of 200, the
    // title gets 300 - 12 - 150 = 138 and the subtitle the remaining 150. With a subtitle of 80
    // the title may grow to 208.
    const double title_width =
        std::min(title_natural, std::max(0.0, room - kHeaderGap - std::min(sub_natural, room / 2)));
    at.title = QRectF(left, 0, title_width, kHeaderHeight);
    const double sub_left = at.title.right() + kHeaderGap;
    at.subtitle =
        QRectF(sub_left, 0, std::max(0.0, std::min(sub_natural, right - sub_left)), kHeaderHeight);
}

// Where `n` equal boxes `kGap` apart start along `length` from `from`, then their extent.
std::vector<double> shares(double from, double length, std::size_t n) {
    std::vector<double> out;
    // Has to come before the division: for zero boxes `n - 1` would wrap round to a huge unsigned
    // number. Callers that read back() must therefore ask for at least one box.
    if (n == 0) return out;
    // There is one gap fewer than there are boxes, so three boxes share the length less two gaps.
    // When the gaps alone exceed the length, the boxes shrink to zero rather than turn negative.
    const double each = std::max(0.0, (length - kGap * static_cast<double>(n - 1)) / n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(from + static_cast<double>(i) * (each + kGap));
    out.push_back(each);
    return out;
}

// Chooses between two arrangements. With a shared screen the picture takes the width left beside a
// fixed strip of tiles; without one the tiles fill the whole body as a grid. Both append to
// at.tiles in the order of stage.tiles, which is what later lookups by index rely on.
void place_body(const Stage& stage, const QSizeF& size, StageLayout& at) {
    const QRectF body(kBodySide, kHeaderHeight, std::max(0.0, size.width() - 2 * kBodySide),
                      std::max(0.0, size.height() - kHeaderHeight - kBodyBelow));
    if (stage.screen) {
        const double main_width = std::max(0.0, body.width() - kGap - kStripWidth);
        at.screen = QRectF(body.left(), body.top(), main_width, body.height());
        const double strip_left = at.screen.right() + kGap;
        // The strip's tiles are 150 px high; a strip too short for them shares its height.
        const auto n = static_cast<double>(stage.tiles.size());
        // The upper bound stops a few tiles from stretching down the strip, and the lower one
        // covers a body shorter than the gaps. The test on `n` avoids dividing by zero when there
        // are no tiles.
        const double each =
            n > 0 ? std::clamp((body.height() - kGap * (n - 1)) / n, 0.0, kStripTile) : 0;
        for (std::size_t i = 0; i < stage.tiles.size(); ++i)
            at.tiles.emplace_back(strip_left, body.top() + static_cast<double>(i) * (each + kGap),
                                  kStripWidth, each);
        const QFont label = font(12, 500);
        const QFontMetricsF metrics(label);
        const double h = std::max(metrics.height(), kSmallIcon) + 2 * kScreenLabelPadY;
        // The label keeps 8 px from the left and right edges of the screen, hence 16. On a very
        // narrow screen the room, and with it the label's width, becomes 0, and paint_screen takes
        // that as the sign to leave the label out.
        const double room = std::max(0.0, at.screen.width() - 16);
        const double w = std::min(room, kScreenLabelPadX + kSmallIcon + kInnerGap +
                                            advance(label, stage.screen->label) + kScreenLabelPadX);
        at.screen_label = QRectF(at.screen.left() + 8, at.screen.bottom() - 8 - h, w, h);
        return;
    }
    const std::size_t n = stage.tiles.size();
    const auto c = static_cast<std::size_t>(stage.columns);
    // Division rounded up: 7 tiles in 3 columns make (7 + 2) / 3 = 3 rows. No tiles make no rows,
    // so neither loop runs. The column count must be at least 1, which columns() ensures.
    const std::size_t rows = (n + c - 1) / c;
    const auto row_at = shares(body.top(), body.height(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
        // The last row divides the full width among the tiles it really has. Of 7 tiles in 3
        // columns, the rows hold 3, 3 and 1, and the last tile spans the whole body. A row that
        // exists holds at least one tile, so `col_at` is never empty.
        const std::size_t in_row = std::min(c, n - r * c);
        const auto col_at = shares(body.left(), body.width(), in_row);
        for (std::size_t i = 0; i < in_row; ++i)
            at.tiles.emplace_back(col_at[i], row_at[r], col_at.back(), row_at.back());
    }
}

// Builds from the bottom edge upwards: the dock, then the open tray above it, then the notice
// above whichever of the two is on top. `bottom` carries the lower edge for the next box.
void place_footer(const Stage& stage, const QSizeF& size, StageLayout& at) {
    const double mid = size.width() / 2;
    const double leave_width =
        kLeavePad + kControlIcon + kDockPad + advance(font(13, 600), kLeave) + kLeavePad;
    const double separator = kSeparatorMargin + 1 + kSeparatorMargin;
    // The dock holds eight items in a row, five controls, two separators and the leave button,
    // which makes seven gaps. Adding an item below without counting it here would push the row
    // past the dock's border.
    const double inner = 5 * kControlSide + 2 * separator + leave_width + 7 * kDockPad;
    const double dock_h = kControlSide + 2 * (kDockPad + kBorder);
    const double dock_w = inner + 2 * (kDockPad + kBorder);
    double bottom = size.height() - kFooterBelow;
    at.dock = QRectF(mid - dock_w / 2, bottom - dock_h, dock_w, dock_h);
    double x = at.dock.left() + kBorder + kDockPad;
    const double top = at.dock.top() + kBorder + kDockPad;
    // Hands out the next slot of the row and moves `x` past it, so the order of the calls below is
    // the order on screen from left to right.
    const auto next = [&](double width) {
        const QRectF r(x, top, width, kControlSide);
        x += width + kDockPad;
        return r;
    };
    for (std::size_t i = 0; i < 3; ++i) at.controls[i] = next(kControlSide);
    // A separator takes a slot 9 px wide, a 4 px margin on both sides of a 1 px line. Only the
    // line is returned, 24 px high and centred on the controls.
    const auto separate = [&] {
        const QRectF r = next(separator);
        return QRectF(r.left() + kSeparatorMargin, r.center().y() - kSeparatorHeight / 2, 1,
                      kSeparatorHeight);
    };
    at.separators[0] = separate();
    at.controls[3] = next(kControlSide);
    at.controls[4] = next(kControlSide);
    at.separators[1] = separate();
    at.leave = next(leave_width);
    bottom = at.dock.top() - kGap;

    if (stage.tray_open) {
        const auto n = static_cast<double>(call::REACTION_EMOJI.size());
        const double w = n * kTrayButton + (n - 1) * kTrayGap + 2 * (kTrayPad + kBorder);
        const double h = kTrayButton + 2 * (kTrayPad + kBorder);
        at.tray = QRectF(mid - w / 2, bottom - h, w, h);
        for (std::size_t i = 0; i < at.reactions.size(); ++i)
            at.reactions[i] = QRectF(at.tray.left() + kBorder + kTrayPad +
                                         static_cast<double>(i) * (kTrayButton + kTrayGap),
                                     at.tray.top() + kBorder + kTrayPad, kTrayButton, kTrayButton);
        // Lifts the notice above the tray; with the tray closed, `bottom` still lies one gap above
        // the dock.
        bottom = at.tray.top() - kGap;
    }
    if (stage.notice) {
        const QFont f = font(12);
        const double h = QFontMetricsF(f).height() + 2 * kNoticePadY;
        const double room = std::max(0.0, size.width() - 2 * kBodySide);
        // A notice longer than the window allows is held to the room and cut short when painted;
        // stage_targets supplies its full text for the hover.
        const double w = std::min(room, advance(f, *stage.notice) + 2 * kNoticePadX);
        at.notice = QRectF(mid - w / 2, bottom - h, w, h);
    }
}

void paint_header(QPainter& p, const Stage& stage, const StageLayout& at, const Palette& pal,
                  const QString& hovered, std::int64_t wave_ms) {
    huddle::paint_wave(p, at.wave.topLeft(), pal.accent_3.color(),
                       huddle::wave_at(stage.live, wave_ms));
    elided_line(p, at.title, font(15, 600), pal.stage_text.color(), stage.title);
    elided_line(p, at.subtitle, font(12), kDim, stage.subtitle);
    if (stage.sharing) {
        const QRectF& r = at.stop_sharing;
        fill_rounded(p, r, 3, pal.accent.color());
        const QRectF icon(r.left() + kPillPad, r.center().y() - kSmallIcon / 2, kSmallIcon,
                          kSmallIcon);
        paint_icon(p, icon, "icons/monitor-up.svg", pal.on_accent.color());
        // What lies between the icon and the right padding is exactly the text width place_header
        // measured. The extra 1 gives the text one more pixel to spare, as in the other texts
        // painted beside an icon.
        elided_line(p,
                    QRectF(icon.right() + kInnerGap, r.top(),
                           r.right() - kPillPad - icon.right() - kInnerGap + 1, r.height()),
                    font(12, 600), pal.on_accent.color(), kStopSharing);
    }
    const QRectF& b = at.back;
    if (hovered == QStringLiteral("stage-back")) fill_rounded(p, b, 6, kBackHover);
    const QRectF icon(b.left() + kBackPad, b.center().y() - kIconPx / 2, kIconPx, kIconPx);
    paint_icon(p, icon, "icons/message-square.svg", pal.stage_text.color());
    elided_line(p,
                QRectF(icon.right() + kInnerGap, b.top(),
                       b.right() - kBackPad - icon.right() - kInnerGap + 1, b.height()),
                font(13, 500), pal.stage_text.color(), kBackToChat);
}

// The new pictures of the screen and the tiles, converted together before any is drawn.
void prepare_pictures(QPainter& p, const Stage& stage, const StageLayout& at, Pictures& pictures) {
    // A painter without a device counts as one device pixel per unit.
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    std::vector<Pictures::Wanted> wanted;
    // The key, the frame and the fit are the same ones paint_screen hands to paint_frame, so the
    // two places have to change together. The screen is shown whole with Contain, while tiles use
    // Cover.
    if (stage.screen && stage.screen->frame) {
        const auto& frame = *stage.screen->frame;
        wanted.push_back({QStringLiteral("screen"), frame,
                          shown_pixels(frame, at.screen.size(), Fit::Contain, ratio)});
    }
    for (std::size_t i = 0; i < stage.tiles.size() && i < at.tiles.size(); ++i) {
        if (const auto& frame = stage.tiles[i].frame) {
            wanted.push_back({stage.tiles[i].id, *frame,
                              shown_pixels(*frame, at.tiles[i].size(), Fit::Cover, ratio)});
        }
    }
    pictures.prepare(wanted);
}

// Reads stage.screen without testing it, so it may be called only when there is one; paint_stage
// makes that check. A panel without a frame gets the connecting text in place of a picture.
void paint_screen(QPainter& p, const Stage& stage, const StageLayout& at, const Palette& pal,
                  Pictures& pictures) {
    fill_rounded(p, at.screen, kTileRadius, kScreenFill);
    if (const auto& frame = stage.screen->frame)
        paint_frame(p, at.screen, QStringLiteral("screen"), *frame, Fit::Contain, pictures);
    else
        elided_line(p, at.screen, font(13), kDim, kConnecting, Qt::AlignCenter);
    const QRectF& l = at.screen_label;
    if (l.width() <= 0) return;
    fill_rounded(p, l, 3, kScreenLabel);
    const QRectF icon(l.left() + kScreenLabelPadX, l.center().y() - kSmallIcon / 2, kSmallIcon,
                      kSmallIcon);
    paint_icon(p, icon, "icons/monitor-up.svg", pal.stage_text.color());
    const double text_left = icon.right() + kInnerGap;
    elided_line(
        p, QRectF(text_left, l.top(), l.right() - kScreenLabelPadX - text_left + 1, l.height()),
        font(12, 500), pal.stage_text.color(), stage.screen->label);
}

// Runs after the body because these boxes float over it. The notice and the tray are painted under
// the same conditions as place_footer lays them out, since their rectangles are not set otherwise.
void paint_footer(QPainter& p, const Stage& stage, const StageLayout& at, const Palette& pal,
                  const QString& hovered) {
    if (stage.notice) {
        fill_rounded(p, at.notice, 3, kFloatFill);
        elided_line(p, at.notice.adjusted(kNoticePadX, 0, -kNoticePadX + 1, 0), font(12),
                    kNoticeText, *stage.notice, Qt::AlignCenter);
    }
    if (stage.tray_open) {
        fill_bordered(p, at.tray, 6, kFloatFill);
        for (std::size_t i = 0; i < at.reactions.size(); ++i) {
            const QString emoji = text_of(call::REACTION_EMOJI[i]);
            // Compares with the id stage_targets gives the same button, so both sides build it
            // through react_id.
            if (hovered == react_id(call::REACTION_EMOJI[i]))
                fill_rounded(p, at.reactions[i], 6, kSeparator);
            paint_emoji(p, at.reactions[i], emoji, 22);
        }
    }
    fill_bordered(p, at.dock, 10, kFloatFill);
    for (std::size_t i = 0; i < kControls; ++i)
        paint_control(p, at.controls[i], stage.controls[i], pal, hovered == stage.controls[i].id);
    for (const auto& s : at.separators) p.fillRect(s, kSeparator);
    const QRectF& l = at.leave;
    fill_rounded(p, l, 6, pal.danger.color());
    const QRectF icon(l.left() + kLeavePad, l.center().y() - kControlIcon / 2, kControlIcon,
                      kControlIcon);
    paint_icon(p, icon, "icons/phone-off.svg", pal.on_danger.color());
    const double text_left = icon.right() + kDockPad;
    elided_line(p, QRectF(text_left, l.top(), l.right() - kLeavePad - text_left + 1, l.height()),
                font(13, 600), pal.on_danger.color(), kLeave);
}

}  // namespace

// Keeps the grid near to square while it is small: 4 people stand 2 by 2 and 9 stand 3 by 3. From
// 10 on the columns stay at 4 and further people add rows. The result is at least 1 even for
// nobody, because place_body divides by it.
int columns(std::size_t people) {
    if (people <= 1) return 1;
    if (people <= 4) return 2;
    if (people <= 9) return 3;
    return 4;
}

// Takes a snapshot, so that the later steps work on plain values and need no lock. The first group
// comes through the handle's own accessors; the fields of the shared state are read under its
// mutex.
StageInput input_of(const call::CallHandle& call) {
    StageInput in;
    in.status = call.status();
    in.people = call.people();
    in.screens = call.screens();
    in.reactions = call.reactions();
    in.title = call.title();
    in.started_at = call.started_at();
    in.tray_open = call.tray_open();
    auto& shared = *call.shared();
    // Holds the lock for a single copy at a time. The five values can therefore stem from slightly
    // different moments, and nothing later should depend on two of them having changed together.
    const auto read = [&](auto&& what) {
        std::lock_guard lock(shared.mutex);
        what();
    };
    read([&] { in.mic = shared.mic; });
    read([&] { in.camera = shared.camera; });
    read([&] { in.sharing = shared.sharing; });
    read([&] { in.hand = shared.hand; });
    read([&] { in.notice = shared.notice; });
    return in;
}

// Joining and Failed return at once, so the running time appears only in a live call. One person
// gives the time and the waiting text; 3 people give the time followed by "3 people".
QString subtitle(const call::Status& status, std::size_t people, std::int64_t started_at,
                 std::int64_t wall_ms) {
    switch (status.kind) {
        case call::Status::Kind::Joining:
            return QStringLiteral("Joining\u2026");
        case call::Status::Kind::Failed:
            return QStringLiteral("Couldn't join: ") + text_of(status.text);
        case call::Status::Kind::Live:
            break;
    }
    const QString time = huddle::running_time(started_at, wall_ms);
    if (people == 1) return time + QStringLiteral(" \u00b7 Waiting for others");
    return time + QStringLiteral(" \u00b7 ") + QString::number(people) + QStringLiteral(" people");
}

// Reads nothing but its arguments. The clock's two values serve different ends: wall_ms is set
// against the start of the call for the running time, while `now` goes to the reactions and the
// tiles.
Stage build(const StageInput& in, const Users& users, const StageClock& clock) {
    Stage out;
    out.title = text_of(in.title);
    out.subtitle = subtitle(in.status, in.people.size(), in.started_at, clock.wall_ms);
    out.failed = in.status.kind == call::Status::Kind::Failed;
    // A single speaking person is enough; paint_header passes the result to the wave.
    out.live = std::any_of(in.people.begin(), in.people.end(),
                           [](const call::Person& p) { return p.speaking; });
    out.sharing = in.sharing;
    out.tray_open = in.tray_open;
    if (in.notice) out.notice = text_of(*in.notice);
    out.floating = any_floating(in.reactions, clock.now);
    out.controls = controls_of(in);
    out.columns = columns(in.people.size());
    // Only the first remote screen is drawn; the local user's own share never is.
    if (!in.screens.empty()) {
        const auto& first = in.screens.front();
        out.screen = ScreenPanel{
            text_of(timeline::first_word(first.name)) + QStringLiteral("'s screen"), std::nullopt};
        // A frame with no width or height is treated like none at all, so the panel keeps its
        // connecting text and no empty picture reaches the scaling.
        if (first.frame && first.frame->width() > 0 && first.frame->height() > 0)
            out.screen->frame = first.frame;
    }
    // Beside a screen the strip shows at most kStripTiles people, the first ones in the list. The
    // subtitle still counts everybody, as it was given the full number above.
    const std::size_t shown =
        out.screen ? std::min(in.people.size(), kStripTiles) : in.people.size();
    out.tiles.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i)
        out.tiles.push_back(tile(users, in.people[i], in.reactions, !out.screen, clock.now));
    return out;
}

// The three steps fill separate fields and none reads what another wrote; each depends only on the
// stage and the size.
StageLayout layout(const Stage& stage, const QSizeF& size) {
    StageLayout at;
    place_header(stage, size, at);
    place_body(stage, size, at);
    place_footer(stage, size, at);
    return at;
}

QString react_id(std::string_view emoji) {
    return QStringLiteral("react-") + text_of(emoji);
}

// Lists the areas that react to the pointer or can be looked up by id. The tray comes before its
// reactions and the dock before its controls, so a box precedes the buttons inside it. The last
// value is true just for the buttons. Optional areas are listed under the conditions that layout
// uses to place them.
std::vector<StageTarget> stage_targets(const Stage& stage, const StageLayout& at) {
    std::vector<StageTarget> out;
    out.push_back({QStringLiteral("stage-wave"), at.wave, {}, false});
    // Texts that may be cut short show whole on hover: a failure's reason, a notice.
    if (stage.failed)
        out.push_back({QStringLiteral("subtitle"), at.subtitle, stage.subtitle, false});
    if (stage.sharing) out.push_back({QStringLiteral("stop-sharing"), at.stop_sharing, {}, true});
    out.push_back({QStringLiteral("stage-back"), at.back, {}, true});
    if (stage.screen) out.push_back({QStringLiteral("screen"), at.screen, {}, false});
    // Indexes at.tiles by the stage's tiles, so the layout must hold at least as many.
    for (std::size_t i = 0; i < stage.tiles.size(); ++i)
        for (auto& t : tile_targets(stage.tiles[i], at.tiles[i]))
            out.push_back({std::move(t.id), t.rect, {}, false});
    if (stage.notice) out.push_back({QStringLiteral("notice"), at.notice, *stage.notice, false});
    if (stage.tray_open) {
        out.push_back({QStringLiteral("reaction-tray"), at.tray, {}, false});
        for (std::size_t i = 0; i < at.reactions.size(); ++i)
            out.push_back({react_id(call::REACTION_EMOJI[i]), at.reactions[i], {}, true});
    }
    out.push_back({QStringLiteral("dock"), at.dock, {}, false});
    for (std::size_t i = 0; i < kControls; ++i)
        out.push_back({stage.controls[i].id, at.controls[i], stage.controls[i].tooltip, true});
    out.push_back({QStringLiteral("leave"), at.leave, {}, true});
    return out;
}

// Saves and restores the painter and turns on antialiasing itself, so it does not depend on the
// caller's painter settings.
void paint_control(QPainter& p, const QRectF& rect, const Control& control, const Palette& pal,
                   bool hovered) {
    QColor fill, ink;
    switch (control.state) {
        case ControlState::Normal:
            fill = hovered ? kControlHover : kControlFill;
            ink = pal.stage_text.color();
            break;
        // Off swaps the stage's text and background colours, and unlike the other two states it
        // looks the same when hovered.
        case ControlState::Off:
            fill = pal.stage_text.color();
            ink = pal.stage.color();
            break;
        case ControlState::On:
            fill = hovered ? pal.accent_hover.color() : pal.accent.color();
            ink = pal.on_accent.color();
            break;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    fill_rounded(p, rect, 6, fill);
    paint_icon(p, centred_square(rect, kControlIcon), control.icon, ink);
    p.restore();
}

void paint_stage(QPainter& p, const QSizeF& size, const Stage& stage, const StageLayout& at,
                 const Palette& pal, const QString& hovered, std::int64_t wave_ms,
                 Pictures& pictures) {
    p.save();
    p.fillRect(QRectF(QPointF(0, 0), size), pal.stage.color());
    p.setRenderHint(QPainter::Antialiasing);
    // Every use of the pictures lies between begin and sweep. All new frames are prepared first,
    // then the screen and the tiles draw from them. A new step that paints a frame belongs before
    // the sweep; the footer needs no pictures and can follow it.
    pictures.begin();
    prepare_pictures(p, stage, at, pictures);
    paint_header(p, stage, at, pal, hovered, wave_ms);
    if (stage.screen) paint_screen(p, stage, at, pal, pictures);
    for (std::size_t i = 0; i < stage.tiles.size(); ++i)
        paint_tile(p, at.tiles[i], stage.tiles[i], pal, pictures);
    pictures.sweep();
    paint_footer(p, stage, at, pal, hovered);
    p.restore();
}

}  // namespace tamsel::ui::stage

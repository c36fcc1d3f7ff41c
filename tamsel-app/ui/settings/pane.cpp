/*
 * Builds the settings pane by walking the current section from top to bottom, with the same code
 * for layout and for painting, so that what is drawn and what can be clicked share one geometry.
 * lay_out walks with a registry and no painter, then places the real widgets and sets the height;
 * paintEvent walks with a painter and no registry. Rows are described as data, and each clickable
 * control carries a callback that leads from its hit target back into Settings. A repaint does not
 * refresh the targets, so a change of section or snapshot needs lay_out.
 */
#include "ui/settings/pane.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "app/theme.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/segmented.hpp"
#include "ui/settings/blocks.hpp"
#include "ui/settings/settings.hpp"
#include "ui/switch.hpp"

namespace tamsel::ui::settings {

// One walk over the section: it paints when it has a painter, registers targets when it has
// a registry, and always finds where the widgets go.
struct Pass {
    // Null while laying out; whatever advances the walk must therefore not depend on it.
    QPainter* painter = nullptr;
    // Null while painting, so that a repaint leaves the registered targets as they are.
    hit::Registry* targets = nullptr;
    theme::Palette palette;
    // The id of the target under the pointer, matched against the ids the controls would register;
    // set for painting only.
    QString hovered;
    double width = 0;
    // In the pane's coordinates. These three stay empty unless the walk meets their control or
    // button, and lay_out hides the widgets whose place is empty.
    std::optional<QRect> name_box;
    std::optional<QRect> status_box;
    std::optional<QPoint> sign_out_at;
};

namespace {

constexpr double kPad = 32;
constexpr double kSectionTitleGap = 20;
constexpr double kBlockGap = 16;
constexpr double kInputWidth = 240;
constexpr double kInputHeight = 30;
constexpr double kAvatar = 48;
constexpr double kHeaderGap = 12;
constexpr double kNoteGap = 12;

struct Control {
    // The kind decides which fields count: `on` for a switch, `labels` and `selected` for a
    // choice, `minutes` for a stepper. Name and Status use neither id nor callback, since a widget
    // of its own takes their input.
    enum class Kind : std::uint8_t { Switch, Choice, Stepper, Name, Status };
    Kind kind = Kind::Switch;
    QString id;
    bool on = false;
    std::vector<QString> labels;
    int selected = -1;
    std::uint16_t minutes = 0;
    // A switch's click (0), a choice's pick (the segment's index), a stepper's step (-1, +1).
    std::function<void(int)> act;
};

struct Row {
    // Besides being painted, the title names the switch for the accessibility layer and begins the
    // names of a stepper's two buttons.
    QString title;
    QString description;
    Control control;
};

QFont pane_font(double px, int weight = 400) {
    return theme::pixel_font(markup::sans_family(), px, weight);
}

// The id of one part of a control: "density" and 1 give "density-1". Registering and hover lookup
// both go through here, so they can't drift apart.
QString indexed(const QString& id, int index) {
    return id + QChar('-') + QString::number(index);
}

Control switch_of(const char* id, bool on, std::function<void()> flip) {
    Control c;
    c.kind = Control::Kind::Switch;
    c.id = QString::fromLatin1(id);
    c.on = on;
    // The number a click passes is dropped: `flip` gets no value and has to find the new state
    // itself.
    c.act = [flip = std::move(flip)](int) { flip(); };
    return c;
}

// Hides the value's type behind the index callback, so that Control needs no template parameter.
// Callers name Value explicitly, because a lambda passed as `pick` can't be deduced to a
// std::function.
template <class Value, std::size_t N>
Control choice_of(const char* id, const std::pair<const char*, Value> (&options)[N], int selected,
                  std::function<void(Value)> pick) {
    Control c;
    c.kind = Control::Kind::Choice;
    c.id = QString::fromLatin1(id);
    for (const auto& option : options) c.labels.push_back(QString::fromUtf8(option.first));
    c.selected = selected;
    std::vector<Value> values;
    for (const auto& option : options) values.push_back(option.second);
    // The values are copied into the callback, which outlives this call, and an index outside them
    // does nothing.
    c.act = [values = std::move(values), pick = std::move(pick)](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < values.size())
            pick(values[static_cast<std::size_t>(index)]);
    };
    return c;
}

// A value that isn't in the table gives -1, which draws the choice with no segment selected.
template <class Value, std::size_t N>
int index_of(const std::pair<const char*, Value> (&options)[N], Value value) {
    for (std::size_t i = 0; i < N; ++i)
        if (options[i].second == value) return static_cast<int>(i);
    return -1;
}

// The order here is the order of the segments. The labels, the values and the selected index are
// all read from the same table, so they stay matched when an entry is added or moved.
constexpr std::pair<const char*, prefs::Appearance> kAppearances[] = {
    {"System", prefs::Appearance::System},
    {"Light", prefs::Appearance::Light},
    {"Dark", prefs::Appearance::Dark},
};
constexpr std::pair<const char*, prefs::Density> kDensities[] = {
    {"Comfortable", prefs::Density::Comfortable},
    {"Compact", prefs::Density::Compact},
};
// Here the order matters beyond the drawing: the walk works out the selected index by hand, with 1
// for kEveryDay and 0 for any other value, so "Every day" has to stay second.
constexpr std::pair<const char*, std::uint8_t> kDays[] = {
    {"Weekdays", kWeekdays},
    {"Every day", kEveryDay},
};

Control stepper_of(const char* id, std::uint16_t minutes,
                   std::function<void(std::uint16_t)> apply) {
    Control c;
    c.kind = Control::Kind::Stepper;
    c.id = QString::fromLatin1(id);
    c.minutes = minutes;
    // The target comes from the value drawn: a click applies what the person saw.
    c.act = [minutes, apply = std::move(apply)](int direction) {
        // With 1320 drawn, a click on the forward button passes +1 and applies 1350; a second
        // click before the next layout applies 1350 again, not 1380.
        apply(stepped(minutes, direction));
    };
    return c;
}

// row_layout reserves the control's box from this size, so it has to agree with what draw_control
// paints and registers there.
QSizeF control_size(const Control& c) {
    switch (c.kind) {
        case Control::Kind::Switch:
            return kSwitchSize;
        case Control::Kind::Choice:
            return segmented_layout(c.labels).size;
        case Control::Kind::Stepper:
            return stepper_layout().size;
        case Control::Kind::Name:
        case Control::Kind::Status:
            return {kInputWidth, kInputHeight};
    }
    return {};
}

// What the keyboard and the accessibility layer know a target by.
struct Named {
    QString name;
    hit::Role role = hit::Role::Button;
    // Empty for targets that have no on or off state, such as a stepper's buttons and the link.
    std::optional<bool> checked = {};
};

void add_target(Pass& pass, const QString& id, const QRectF& rect, std::function<void()> act,
                Named named) {
    // The painting walk ends here: it has no registry, and the callback it was given is simply
    // dropped.
    if (!pass.targets) return;
    hit::Target t;
    t.id = id;
    t.rect = rect;
    t.cursor = Qt::PointingHandCursor;
    t.activate = std::move(act);
    t.name = std::move(named.name);
    t.role = named.role;
    t.checked = named.checked;
    pass.targets->add(std::move(t));
}

// Turns the hovered id back into a part's index: with "quiet-from-1" hovered, the stepper
// "quiet-from" gets 1 and highlights its forward button, while every other control gets -1.
int hovered_index(const Pass& pass, const QString& id, int count) {
    for (int i = 0; i < count; ++i)
        if (pass.hovered == indexed(id, i)) return i;
    return -1;
}

// Paints the control, registers its targets, or notes its box for a widget, depending on the kind
// and on what the pass carries. `box` is already in the pane's coordinates, while the segment and
// button layouts start at (0, 0) and are shifted by its corner.
void draw_control(Pass& pass, const Control& c, const QString& title, const QRectF& box) {
    switch (c.kind) {
        case Control::Kind::Switch:
            if (pass.painter) paint_switch(*pass.painter, box.topLeft(), pass.palette, c.on);
            // The callback is copied into the target, because the control lives only as long as
            // the walk and the target stays until the next layout.
            add_target(pass, c.id, box, [act = c.act] { act(0); },
                       {title, hit::Role::Switch, c.on});
            break;
        case Control::Kind::Choice: {
            const int count = static_cast<int>(c.labels.size());
            if (pass.painter) {
                paint_segmented(*pass.painter, box.topLeft(), pass.palette, c.labels, c.selected,
                                hovered_index(pass, c.id, count));
            }
            const auto layout = segmented_layout(c.labels);
            for (int i = 0; i < count; ++i) {
                add_target(
                    pass, indexed(c.id, i),
                    layout.segments[static_cast<std::size_t>(i)].translated(box.topLeft()),
                    [act = c.act, i] { act(i); },
                    {c.labels[static_cast<std::size_t>(i)], hit::Role::Choice, i == c.selected});
            }
            break;
        }
        case Control::Kind::Stepper: {
            if (pass.painter) {
                paint_stepper(*pass.painter, box.topLeft(), pass.palette, c.minutes,
                              hovered_index(pass, c.id, 2));
            }
            const auto layout = stepper_layout();
            // Index 0 is the back button and 1 the forward one, the numbering that paint_stepper
            // expects for its hover.
            add_target(pass, indexed(c.id, 0), layout.back.translated(box.topLeft()),
                       [act = c.act] { act(-1); }, {title + QStringLiteral(", earlier")});
            add_target(pass, indexed(c.id, 1), layout.forward.translated(box.topLeft()),
                       [act = c.act] { act(1); }, {title + QStringLiteral(", later")});
            break;
        }
        case Control::Kind::Name:
            // Rounded to whole pixels, as a widget's geometry is.
            pass.name_box = box.toRect();
            break;
        case Control::Kind::Status:
            pass.status_box = box.toRect();
            break;
    }
}

// A card of the rows from `y`; the bottom of the card.
double card(Pass& pass, double y, const std::vector<Row>& rows) {
    // The rows are measured in a first loop and drawn in a second: the card's background goes
    // under them, and its height is known only once each row has its own.
    const double width = pass.width - 2 * kPad;
    std::vector<RowLayout> layouts;
    std::vector<double> heights;
    for (const Row& row : rows) {
        layouts.push_back(row_layout(row.description, control_size(row.control), width));
        heights.push_back(layouts.back().height);
    }
    const CardLayout laid = card_layout(QPointF(kPad, y), width, heights);
    if (pass.painter) paint_card(*pass.painter, pass.palette, laid);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QPointF top_left = laid.rows[i].topLeft();
        if (pass.painter)
            paint_row(*pass.painter, top_left, pass.palette, rows[i].title, layouts[i]);
        // The row's layout is relative to its top left, so the control's box is shifted to where
        // the card put the row.
        draw_control(pass, rows[i].control, rows[i].title, layouts[i].control.translated(top_left));
    }
    return laid.box.bottom();
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString utf16(std::string_view s) {
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString notifications_link(std::string_view program) {
    return QStringLiteral("Banner style and Focus are set in ") + utf16(program) +
           QStringLiteral("\u2026");
}

// The handle "sam" in the workspace "Studio" gives "@sam · Studio"; with an empty workspace the
// separator goes too, leaving "@sam".
QString account_line(std::string_view handle, std::string_view workspace) {
    QString line = QStringLiteral("@") + utf16(handle);
    if (!workspace.empty()) line += QStringLiteral(" \u00b7 ") + utf16(workspace);
    return line;
}

// The owner is held by reference and read in each walk, so it has to outlive any layout or paint
// of the pane.
Pane::Pane(Settings& owner) : QWidget(nullptr), owner_(owner) {
    setObjectName(QStringLiteral("settings-content"));
    // Without tracking, move events would arrive only while a button is held, and nothing would
    // light up under the pointer.
    setMouseTracking(true);
    keys_ = new focus::Targets(*this);
}

// Returns the height of the whole content, paddings included. `y` is the running top of the next
// block: it has to advance alike with and without a painter, or the targets and widgets would part
// from what is drawn. The pane itself stays unchanged; results leave through the pass.
double Pane::walk(Pass& pass) const {
    Settings& s = owner_;
    const Snapshot& shot = s.shot_;
    const auto& pal = pass.palette;
    double y = kPad;

    // Indexed by the section's numeric value, so the titles have to keep the order of the Section
    // enumerators.
    const char* titles[] = {"General", "Notifications", "Account"};
    const QFont title_font = pane_font(20, 700);
    const double title_height = std::ceil(QFontMetricsF(title_font).height());
    if (pass.painter) {
        pass.painter->setFont(title_font);
        pass.painter->setPen(pal.text.color());
        pass.painter->drawText(QRectF(kPad, y, pass.width - 2 * kPad, title_height),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               QString::fromLatin1(titles[static_cast<int>(s.section_)]));
    }
    y += title_height + kSectionTitleGap;

    const prefs::Prefs& p = shot.prefs;
    switch (s.section_) {
        case Section::General: {
            std::vector<Row> rows;
            // The callbacks here and below capture the Settings object and not the pass or other
            // locals of the walk, as they run on a later click, when those are gone.
            rows.push_back({"Appearance", "Follow the system, or keep Tamsel light or dark.",
                            choice_of<prefs::Appearance>(
                                "appearance", kAppearances, index_of(kAppearances, p.appearance),
                                [&s](prefs::Appearance a) {
                                    s.change([a](prefs::Prefs& x) { x.appearance = a; });
                                })});
            rows.push_back({"Show in the menu bar",
                            "A small icon that fills when a message is waiting for you.",
                            switch_of("menu-bar", p.menu_bar, [&s] { s.flip_menu_bar(); })});
            rows.push_back(
                {"Density", "Compact fits more of a conversation on screen.",
                 choice_of<prefs::Density>("density", kDensities, index_of(kDensities, p.density),
                                           [&s](prefs::Density d) {
                                               s.change([d](prefs::Prefs& x) { x.density = d; });
                                           })});
            y = card(pass, y, rows);
            break;
        }
        case Section::Notifications: {
            std::vector<Row> rows;
            rows.push_back(
                {"Notify me",
                 "Direct messages, mentions of you or @here, and replies in threads you follow.",
                 switch_of("notify", p.notify == prefs::Notify::Attention, [&s] {
                     // The new value is worked out from the prefs handed to the edit, not from the
                     // snapshot that was drawn. Any value but Attention shows as off and flips to
                     // Attention.
                     s.change([](prefs::Prefs& x) {
                         x.notify = x.notify == prefs::Notify::Attention ? prefs::Notify::Nothing
                                                                         : prefs::Notify::Attention;
                     });
                 })});
            rows.push_back(
                {"Show message previews", "Off: notifications say who and where, not what.",
                 switch_of("previews", p.previews,
                           [&s] { s.change([](prefs::Prefs& x) { x.previews = !x.previews; }); })});
            // The empty description leaves the title alone, centred against the switch.
            rows.push_back({"Play a sound", "", switch_of("sound", p.sound, [&s] {
                                s.change([](prefs::Prefs& x) { x.sound = !x.sound; });
                            })});
            y = card(pass, y, rows) + kBlockGap;

            // Without an account, or before the user is known, there are no quiet hours.
            std::optional<model::DndSchedule> quiet;
            if (s.client_ && shot.me) quiet = shot.me->dnd_schedule;
            std::vector<Row> quiet_rows;
            quiet_rows.push_back(
                {"Quiet hours",
                 "Pause notifications at the same time each day. Others see a moon on your "
                 "picture.",
                 switch_of("quiet-hours", quiet.has_value(), [&s] { s.toggle_quiet_hours(); })});
            // These rows exist only while there is a schedule, so turning quiet hours on or off
            // changes the card's height and the set of targets.
            if (quiet) {
                quiet_rows.push_back(
                    {"From", "", stepper_of("quiet-from", quiet->start, [&s](std::uint16_t v) {
                         // The flag tells which end moves: true for the start, false for the end.
                         s.step_quiet_hours(true, v);
                     })});
                quiet_rows.push_back(
                    {"To", "", stepper_of("quiet-to", quiet->end, [&s](std::uint16_t v) {
                         s.step_quiet_hours(false, v);
                     })});
                quiet_rows.push_back(
                    {"On", "",
                     choice_of<std::uint8_t>("quiet-days", kDays, quiet->days == kEveryDay ? 1 : 0,
                                             [&s](std::uint8_t days) { s.pick_days(days); })});
            }
            y = card(pass, y, quiet_rows);

            if (s.notification_settings_) {
                y += kBlockGap;
                const QFont font = pane_font(12.5);
                const QFontMetricsF metrics(font);
                const QString text = notifications_link(*s.notification_settings_);
                // As wide as the text itself, so that only the words react to the pointer and not
                // the rest of the line; rounding up keeps the last glyph inside the box.
                const QRectF box(kPad, y, std::ceil(metrics.horizontalAdvance(text)),
                                 std::ceil(metrics.height()));
                if (pass.painter) {
                    pass.painter->setFont(font);
                    pass.painter->setPen(pal.link.color());
                    pass.painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
                }
                add_target(pass, QStringLiteral("system-notifications"), box,
                           [&s] { s.options_.open_notification_settings(); },
                           {text, hit::Role::Link});
                y = box.bottom();
            }
            break;
        }
        case Section::Account: {
            // Before the user is known the header is left out and takes no room, so the card moves
            // up to its place.
            if (shot.me) {
                const model::User& me = *shot.me;
                if (pass.painter) {
                    avatar::paint(*pass.painter, QPointF(kPad, y),
                                  avatar::look_now(pal, &me, me.id, kAvatar));
                    const double x = kPad + kAvatar + kHeaderGap;
                    // The text starts at x = 32 + 48 + 12 = 92 and stops at the right padding: a
                    // pane 600 wide leaves 600 - 32 - 92 = 476. Longer names are elided.
                    const double text_width = pass.width - kPad - x;
                    const QFont name_font = pane_font(16, 600);
                    const QFont line_font = pane_font(12.5);
                    const double name_h = std::ceil(QFontMetricsF(name_font).height());
                    const double line_h = std::ceil(QFontMetricsF(line_font).height());
                    // Centres the two lines as one block beside the picture: with heights of 20
                    // and 16 they start (48 - 36) / 2 = 6 px below its top.
                    const double top = y + (kAvatar - name_h - line_h) / 2;
                    pass.painter->setFont(name_font);
                    pass.painter->setPen(pal.text.color());
                    pass.painter->drawText(QRectF(x, top, text_width, name_h),
                                           Qt::AlignLeft | Qt::AlignVCenter,
                                           QFontMetricsF(name_font).elidedText(
                                               q(me.name), Qt::ElideRight, text_width));
                    const QString line = account_line(me.handle, shot.workspace);
                    pass.painter->setFont(line_font);
                    pass.painter->setPen(pal.text_muted.color());
                    pass.painter->drawText(
                        QRectF(x, top + name_h, text_width, line_h),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetricsF(line_font).elidedText(line, Qt::ElideRight, text_width));
                }
                // Outside the painter's branch, since the layout walk has to skip the header's
                // height as well.
                y += kAvatar + kBlockGap;
            }
            // These two controls only reserve a box of the input's size in their rows;
            // draw_control reports the boxes through the pass, and lay_out moves the real inputs
            // there.
            Control name;
            name.kind = Control::Kind::Name;
            Control status;
            status.kind = Control::Kind::Status;
            y = card(pass, y,
                     {{"Name", "How people see you everywhere.", name},
                      {"Status", "A line under your name, e.g. \u201cIn focus until 3:00 PM\u201d.",
                       status}}) +
                kBlockGap;

            // lay_out gives the button this same size hint, so the note painted beside it starts
            // clear of its right edge and is centred on its height.
            const QSize button = s.sign_out_->sizeHint();
            pass.sign_out_at = QPoint(static_cast<int>(kPad), static_cast<int>(y));
            if (pass.painter && s.note_) {
                const QFont font = pane_font(12);
                const double x = kPad + button.width() + kNoteGap;
                pass.painter->setFont(font);
                pass.painter->setPen(pal.text_muted.color());
                // In a pane too narrow for both, the room would turn negative; 0 leaves the note
                // no space instead.
                const double room = std::max(0.0, pass.width - kPad - x);
                pass.painter->drawText(
                    QRectF(x, y, room, button.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetricsF(font).elidedText(*s.note_, Qt::ElideRight, room));
            }
            y += button.height();
            break;
        }
    }
    return y + kPad;
}

void Pane::lay_out() {
    Pass pass;
    pass.palette = theme::Appearance::global().palette();
    pass.width = width();
    // Emptied before the walk, which only adds; otherwise targets of the previous layout or
    // section would still take clicks.
    registry_.clear();
    pass.targets = &registry_;
    const double height = walk(pass);
    // Recorded before the minimum height is set: that call can resize the pane at once, and
    // resizeEvent would start another layout if it still saw the old width.
    laid_width_ = width();
    setMinimumHeight(static_cast<int>(std::ceil(height)));
    Settings& s = owner_;
    const bool account = s.section_ == Section::Account;
    for (auto [input, box] :
         {std::pair{s.name_, pass.name_box}, std::pair{s.status_, pass.status_box}}) {
        // The box is applied before the input is shown, so that it appears in its new place. In a
        // section without the inputs the box is empty, and they are hidden with their geometry
        // untouched.
        if (account && box) input->setGeometry(*box);
        input->setVisible(account && box);
    }
    if (account && pass.sign_out_at) {
        s.sign_out_->setGeometry(QRect(*pass.sign_out_at, s.sign_out_->sizeHint()));
    }
    s.sign_out_->setVisible(account && pass.sign_out_at);
    // After the walk, because the keyboard's targets are taken from the registry it has just
    // filled.
    keys_->sync(registry_);
    s.order_keys();
    update();
}

void Pane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Pass pass;
    pass.painter = &painter;
    // The palette is read anew for each paint, so a change of theme needs only a repaint as far as
    // the pane's own colours go.
    pass.palette = theme::Appearance::global().palette();
    pass.hovered = hovered_;
    pass.width = width();
    painter.fillRect(rect(), pass.palette.bg.color());
    walk(pass);
    // Painted last, so that the content can't cover it.
    keys_->paint(painter, theme::kRadius);
}

void Pane::resizeEvent(QResizeEvent*) {
    // Nothing in the walk depends on the pane's height, so a change of height alone is ignored,
    // including the one lay_out causes. The initial -1 matches no real width, which makes the
    // first resize lay out.
    if (width() != laid_width_) lay_out();
}

void Pane::mouseMoveEvent(QMouseEvent* event) {
    const auto* t = registry_.at(event->position());
    setCursor(t ? t->cursor : Qt::ArrowCursor);
    // The id is kept rather than the pointer, since each layout rebuilds the registry; over no
    // target it is empty. Comparing ids also limits repaints to moves that enter or leave a
    // target.
    const QString id = t ? t->id : QString();
    if (id != hovered_) {
        hovered_ = id;
        update();
    }
}

void Pane::mousePressEvent(QMouseEvent* event) {
    // Press and release are filtered by the same button and read the same registry, so `clicks_`
    // gets both halves of a left click and nothing from other buttons.
    if (event->button() == Qt::LeftButton) clicks_.press(registry_, event->position());
}

void Pane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) clicks_.release(registry_, event->position());
}

void Pane::leaveEvent(QEvent*) {
    // Once the pointer is outside, no move event comes to clear the highlight, so it is cleared
    // here; with nothing hovered there is nothing to repaint.
    if (hovered_.isEmpty()) return;
    hovered_.clear();
    update();
}

}  // namespace tamsel::ui::settings

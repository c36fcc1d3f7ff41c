#pragma once

// The mini window of the joined huddle while the application is in the background: a
// frameless 320 × 200 window that stays on top, showing the shared screen or the person who
// matters most, the conversation's name with the live wave and the running time, and, while
// the pointer is over it, buttons for the microphone, the camera and leaving. A click on its
// body brings the main window back; a drag moves it, and 220 ms after the last move it
// settles into the nearest corner of its screen. Painted with hit targets by the elements'
// ids ("mini", "mini-picture", "mini-wave", "mini-mic", "mini-camera", "mini-leave").

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "call/call.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/huddle/animation.hpp"
#include "ui/huddle/card.hpp"
#include "ui/huddle/marks.hpp"
#include "ui/stage/tile.hpp"

class QVariantAnimation;

namespace tamsel::ui::mini {

inline constexpr std::chrono::milliseconds kSnapDelay{220};
// From the edges of the screen's free area, and how close counts as there already.
inline constexpr double kSnapMargin = 16;
inline constexpr double kSnapTolerance = 0.5;
inline constexpr int kGlideMs = 200;
inline constexpr double kInset = 6;
inline constexpr double kRadius = 10;
inline constexpr double kEdge = 12;
inline constexpr double kButton = 32;
inline constexpr double kButtonGap = 6;

// Where a window with `frame` settles on a screen whose free area is `visible`, both in screen
// coordinates with y growing downwards: 16 px in from the nearest corner, the left one when
// the window's centre lies strictly left of the area's centre, the lower one when it lies
// strictly below it. None when the window already stands there within 0.5 px on both axes.
std::optional<QPointF> snap_to(const QRectF& frame, const QRectF& visible);

// The row the window features: the first remote row that speaks, else the first remote row,
// else the local row; none without rows. The local row is the first.
std::optional<std::size_t> featured(const std::vector<call::Person>& people);

// What the window shows, copied from the huddle and the Store.
struct Mini {
    QString title;
    QString time;
    bool live = false;  // someone speaks, the local user included: the wave may move
    // The first shared screen; it takes the place of any person.
    std::optional<call::Screen> screen;
    // The featured person's small tile, when there is no screen.
    std::optional<stage::Tile> tile;
    std::string identity;  // the featured person's
    std::vector<call::Reaction> reactions;
    std::array<huddle::Control, 3> buttons;  // mic, camera, leave
};

// The window's content at `wall_ms` (ms since the Unix epoch) and `now` (the reactions'
// clock); the caller holds the Store's read lock when `users` is the Store's.
Mini content_of(const QString& title, const huddle::CallView& call,
                std::vector<call::Reaction> reactions, std::int64_t wall_ms,
                const huddle::Users& users, call::Clock::time_point now);

// Where the info pill lies in a window of the rect `window`: 12 px from its top left, never
// closer than 12 px to its right edge nor over a raised hand's badge (a long name is elided).
QRectF pill_rect(const Mini& content, const QRectF& window);

class MiniCall : public QWidget {
    Q_OBJECT
  public:
    struct Options {
        // Brings the main window back; app::show_main unless a test stands in.
        std::function<void()> show_main;
        // The wall clock in ms since the Unix epoch, for the running time.
        std::function<std::int64_t()> wall_ms;
        // Moves the wave; the shared clock unless a test stands in.
        huddle::AnimationClock* clock = nullptr;
        std::chrono::milliseconds snap_delay = kSnapDelay;
    };

    // The window over the huddle, shown at the top right of the primary display; none without
    // a display. The caller owns it.
    static MiniCall* open(call::CallHandle& call, const std::string& title, Options options);
    ~MiniCall() override;

    // The window's bounds changed: a snap follows once they have been still for the delay.
    void moved();
    // Settles into the nearest corner now: gliding there, or at once under reduced motion.
    void snap();
    bool snap_pending() const { return snap_timer_.isActive(); }
    bool gliding() const;
    // Where the glide ends; none while not gliding.
    std::optional<QPoint> glide_end() const;
    bool pressed() const { return pressed_; }

    const Mini& content() const { return content_; }
    const hit::Registry& targets() const { return targets_; }
    const stage::Pictures& pictures() const { return pictures_; }
    // Copies the huddle's state again and redraws.
    void refresh();
    // Takes the huddle's new picture, if the window shows it, and redraws only that.
    void repicture();

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    MiniCall(call::CallHandle& call, QString title, Options options);
    void build_targets();
    void hover_at(QPointF point);
    void follow_motion();
    void start_move(const QMouseEvent& event);
    void act(std::function<void(call::CallHandle&)> f);
    // Moves the floating reactions on to the clock's present.
    void step_reactions();

    QPointer<call::CallHandle> call_;
    QString title_;
    Options options_;
    Mini content_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    focus::Targets* keys_;
    QString hovered_;
    bool over_ = false;
    bool pressed_ = false;
    // Dragging by the pointer where the window system offers no move of its own.
    std::optional<QPoint> grab_;
    QPoint last_pos_;
    QTimer snap_timer_;
    QVariantAnimation* glide_ = nullptr;
    QPointer<huddle::AnimationClock> clock_;
    // Each frame is converted once.
    stage::Pictures pictures_;
};

}  // namespace tamsel::ui::mini

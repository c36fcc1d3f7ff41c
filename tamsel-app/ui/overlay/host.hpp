#pragma once

// The overlay layer of a window: it covers the whole window, dims it with the palette's
// `scrim` and shows the open overlay's view inside the panel frame, 96 px below the top and
// centred, at least 24 px from the sides. The frame is the overlay's width (never wider than
// the space between the margins), 10 px rounded, `surface` with a 1 px `border`, the two panel
// shadows under it, and clips the view. It rises into place: opacity v, top margin
// (1 − v) × 10 px while the spring runs. A left-button press on the scrim itself asks for the
// overlay to be dismissed; presses inside the panel never reach the scrim. The picture viewer
// has no scrim and no frame: it fills the layer. For a frame that keeps the window beneath
// still, the layer paints a picture of the window under the scrim and covers it.

#include <optional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "ui/motion/rise.hpp"
#include "ui/overlay/overlay.hpp"

class QGraphicsOpacityEffect;

namespace tamsel::ui::overlay {

inline constexpr int kScrimTop = 96;
inline constexpr int kScrimSide = 24;
inline constexpr double kPanelRadius = 10;

// The part of a window that its views share: all of it but the menu bar at its top.
QRect content_rect(const QWidget* window);

// The panel's rectangle in a layer of `layer` size: `width` wide at most the space between
// the side margins, `height` high at most the space below the top offset, centred, its top
// lowered by `top_margin`.
QRect panel_rect(QSize layer, int width, int height, double top_margin);

class Host : public QWidget {
    Q_OBJECT
  public:
    // A child of `window` over its content (the menu bar stays free), following its size;
    // hidden while no overlay is shown.
    explicit Host(QWidget* window);

    // Shows the view in the overlay's frame (`frame_of(type)`; none: the full layer), or only
    // keeps it when it is the one shown already. The view stays its owner's; the layer only
    // parents it while it shows it.
    void show_view(OverlayType type, QWidget* view);
    // Hides the layer and hands the view back (unparented, hidden) if it still exists.
    void clear();

    QWidget* view() const { return view_; }
    // The frame ("overlay-rise" holds it); null while the viewer or nothing is shown.
    QWidget* panel() const;
    QWidget* rise_wrapper() const;
    motion::Rise& rise() { return rise_; }

  Q_SIGNALS:
    // A left-button press on the scrim outside the panel.
    void scrim_pressed();

  protected:
    // Tab and Shift+Tab go round the view's own controls while it shows.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void place();
    void focus_view();
    // The window's own drawing and its children below the layer, as they show under the layer,
    // with the scrim over them; or drops the picture for a frame that does not keep it.
    void take_beneath();
    bool keeps_beneath() const;
    // Takes the picture again once the window beneath has caught up with a change of size or
    // appearance; it shows through the scrim until then.
    void retake_beneath();

    QPointer<QWidget> view_;
    std::optional<Frame> frame_;
    QWidget* wrapper_;
    QWidget* panel_;
    QWidget* outline_;
    QGraphicsOpacityEffect* fade_;
    QPixmap beneath_;
    motion::Rise rise_;
};

}  // namespace tamsel::ui::overlay

#pragma once

// The banner of an incoming huddle ring, over the top right corner of the main window (12 px
// from the top and the right edge, 320 px wide): the caller's avatar in a 2 px accent ring,
// their name, "wants to huddle with …" after the live-huddle wave, and Decline and Join. Its
// shadows lie on a layer of their own that the pointer passes through, so that only the
// banner itself takes presses.

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>
#include <QTimer>

#include <QWidget>
#include "ui/huddle/animation.hpp"

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/hit/hit.hpp"

namespace tamsel::ui::huddle {

inline constexpr int kRingMargin = 12;
inline constexpr int kRingWidth = 320;
inline constexpr int kRingPadding = 16;
inline constexpr int kRingGap = 12;
inline constexpr int kRingAvatar = 40;
inline constexpr int kRingAvatarFrame = kRingAvatar + 8;
inline constexpr int kRingButtonHeight = 32;
inline constexpr int kRingHeight =
    2 * kRingPadding + kRingAvatarFrame + kRingGap + kRingButtonHeight;

// What the banner shows of a ring, read under the store's read lock.
struct RingText {
    tamsel_proto::ids::ChannelId channel;
    tamsel_proto::ids::UserId from;
    std::optional<tamsel_proto::model::User> caller;  // none: unknown to the store
    QString name;      // the caller's name; "Someone" when unknown or blank
    QString subtitle;  // "wants to huddle with you" or "… with <the group's name>"
};
RingText ring_text(const tamsel_core::store::Store& store, const tamsel_core::store::Ring& ring);

class RingBanner : public QWidget {
    Q_OBJECT
  public:
    // A child of `window`, placed against its top right corner; hidden until set.
    // Its wave moves on `clock` (the shared one by default) unless motion is reduced.
    explicit RingBanner(QWidget* window, AnimationClock* clock = nullptr);
    ~RingBanner() override;

    // Shows the ring, or hides the banner for none.
    void set_ring(std::optional<RingText> ring);
    const std::optional<RingText>& ring() const { return ring_; }
    // The elements "ring", "ring-wave", "ring-decline" and "ring-join".
    const hit::Registry& targets() const { return targets_; }

    QSize sizeHint() const override { return {kRingWidth, kRingHeight}; }

  Q_SIGNALS:
    void declined(const tamsel_proto::ids::ChannelId& channel);
    void joined(const tamsel_proto::ids::ChannelId& channel);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void place();
    void build_targets();
    void hover_at(QPointF point);
    void later(std::function<void()> f);
    // Holds the clock while shown and motion is not reduced.
    void follow_motion();

    std::optional<RingText> ring_;
    QPointer<QWidget> shadow_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    QString hovered_;
    QPointer<AnimationClock> clock_;
};

}  // namespace tamsel::ui::huddle

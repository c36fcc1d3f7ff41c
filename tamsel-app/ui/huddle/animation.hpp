#pragma once

// The one clock that moves the huddle's marks (waves, floating reactions). Views that have
// something moving hold it; its frame timer runs only while someone holds it, and each frame
// ticks every holder's repaint. Reduced motion holds nothing still by itself: the views ask
// motion::reduced() when they decide whether they move.

#include <cstdint>
#include <functional>
#include <set>

#include <QObject>
#include <QTimer>

namespace tamsel::ui::huddle {

inline constexpr int kFrameMs = 33;

class AnimationClock : public QObject {
    Q_OBJECT
  public:
    // Monotonic milliseconds; the default reads a steady clock.
    using Now = std::function<std::int64_t()>;
    explicit AnimationClock(Now now = {}, QObject* parent = nullptr);

    // The process's clock, living as long as the application.
    static AnimationClock& shared();

    std::int64_t now_ms() const { return now_(); }
    // `mover` has something moving (until it lets go or is destroyed); holding twice is once.
    void hold(QObject* mover);
    void let_go(QObject* mover);
    bool running() const { return timer_.isActive(); }

  Q_SIGNALS:
    void tick();

  private:
    Now now_;
    QTimer timer_;
    std::set<QObject*> movers_;
};

}  // namespace tamsel::ui::huddle

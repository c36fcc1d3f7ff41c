#pragma once

// How an overlay comes in: a damped spring carries v from 0 to 1 (stiffness 438.6, damping
// 35.6, mass 1: a damping ratio of about 0.85), and the overlay's opacity is v clamped to 0..1
// while its top margin is (1 − v) × 10 px, so it fades in while rising 10 px into place. The
// spring is solved in closed form; its timer runs only while it moves.

#include <functional>

#include <QObject>
#include <QTimer>

namespace tamsel::ui::motion {

inline constexpr double kStiffness = 438.6;
inline constexpr double kDamping = 35.6;
inline constexpr double kMass = 1.0;
inline constexpr double kRisePx = 10;
// At rest once the spring can no longer be this far from 1.
inline constexpr double kRestDistance = 0.001;

// v at `seconds` after the start, from 0 at rest towards 1; 1 from rest_seconds() on.
double spring(double seconds);
// When the spring comes to rest: its envelope is within kRestDistance of 1.
double rest_seconds();

struct RiseFrame {
    double opacity = 0;
    double top_margin = 0;  // px
    bool operator==(const RiseFrame&) const = default;
};
RiseFrame rise_frame(double v);

// One overlay's rise. The clock gives monotonic seconds (injected by tests).
class Rise : public QObject {
    Q_OBJECT
  public:
    using Clock = std::function<double()>;
    explicit Rise(QObject* parent = nullptr);
    Rise(Clock clock, QObject* parent);

    // Starts again from v = 0.
    void start();
    bool moving() const { return timer_.isActive(); }
    RiseFrame frame() const;
    // Reads the clock: a frame of the timer, and what a paint does before it draws.
    void step();

  Q_SIGNALS:
    void changed();

  private:
    Clock clock_;
    QTimer timer_;
    double started_ = 0;
    double v_ = 1;
};

}  // namespace tamsel::ui::motion

/*
 * Plays the entrance of an overlay by evaluating a spring curve against a clock. start() records
 * the time and runs the timer, each accepted step() turns elapsed time into v_ and emits
 * changed(), and frame() converts v_ into opacity and margin. Because v_ comes from elapsed time
 * and not from a count of ticks, late or extra steps do not distort the motion.
 */
#include "ui/motion/rise.hpp"

#include <algorithm>
#include <cmath>

#include <QElapsedTimer>

namespace tamsel::ui::motion {
namespace {

constexpr int kFrameMs = 16;

struct Terms {
    double decay;  // ζ ω0
    double omega;  // ω_d
};

// The spring is underdamped (ζ < 1): x(t) = −e^(−ζω0 t) (cos ω_d t + ζω0/ω_d sin ω_d t) from
// x(0) = −1 at rest, and v = 1 + x.
Terms terms() {
    const double omega0 = std::sqrt(kStiffness / kMass);
    const double zeta = kDamping / (2 * std::sqrt(kStiffness * kMass));
    return {zeta * omega0, omega0 * std::sqrt(1 - zeta * zeta)};
}

}  // namespace

double spring(double seconds) {
    if (seconds <= 0) return 0;
    if (seconds >= rest_seconds()) return 1;
    const Terms t = terms();
    const double x =
        -std::exp(-t.decay * seconds) *
        (std::cos(t.omega * seconds) + t.decay / t.omega * std::sin(t.omega * seconds));
    return 1 + x;
}

// Solves amplitude × e^(−decay t) = kRestDistance for t. With the current constants decay is 17.8,
// omega about 11.03 and amplitude about 1.90, so the rest time is ln(1898) / 17.8, about 0.42 s.
double rest_seconds() {
    // |x| ≤ e^(−ζω0 t) × √(1 + (ζω0/ω_d)²).
    const Terms t = terms();
    const double amplitude = std::sqrt(1 + (t.decay / t.omega) * (t.decay / t.omega));
    return std::log(amplitude / kRestDistance) / t.decay;
}

// The spring overshoots slightly, so v can pass 1: opacity is held at 1 while the margin goes a
// little negative.
RiseFrame rise_frame(double v) {
    return {std::clamp(v, 0.0, 1.0), (1 - v) * kRisePx};
}

Rise::Rise(QObject* parent)
    : Rise(
          [] {
              static QElapsedTimer since = [] {
                  QElapsedTimer t;
                  t.start();
                  return t;
              }();
              return static_cast<double>(since.nsecsElapsed()) / 1e9;
          },
          parent) {}

Rise::Rise(Clock clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {
    timer_.setInterval(kFrameMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Rise::step);
}

void Rise::start() {
    started_ = clock_();
    v_ = 0;
    timer_.start();
    Q_EMIT changed();
}

RiseFrame Rise::frame() const {
    return rise_frame(v_);
}

void Rise::step() {
    // A step outside a run leaves v_ alone, so an overlay that was never started stays fully shown
    // at v = 1.
    if (!timer_.isActive()) return;
    const double elapsed = clock_() - started_;
    v_ = spring(elapsed);
    if (elapsed >= rest_seconds()) {
        v_ = 1;
        timer_.stop();
    }
    Q_EMIT changed();
}

}  // namespace tamsel::ui::motion

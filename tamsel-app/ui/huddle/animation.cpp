/*
 * Runs one frame timer for a set of moving objects: the first hold starts it, and the last let_go
 * stops it.
 */
#include "ui/huddle/animation.hpp"

#include <chrono>

#include <QCoreApplication>

namespace tamsel::ui::huddle {

AnimationClock::AnimationClock(Now now, QObject* parent) : QObject(parent), now_(std::move(now)) {
    if (!now_)
        now_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

AnimationClock& AnimationClock::shared() {
    static AnimationClock* one = new AnimationClock({}, QCoreApplication::instance());
    return *one;
}

void AnimationClock::hold(QObject* mover) {
    if (!mover || !movers_.insert(mover).second) return;
    connect(mover, &QObject::destroyed, this, [this, mover] { let_go(mover); });
    // Starting a timer that already runs begins its interval again, so a new holder puts the next
    // tick a full kFrameMs away.
    timer_.start();
}

void AnimationClock::let_go(QObject* mover) {
    if (movers_.erase(mover) == 0) return;
    // Without this, a mover that holds, lets go and holds again would gather a connection each
    // time.
    disconnect(mover, &QObject::destroyed, this, nullptr);
    if (movers_.empty()) timer_.stop();
}

}  // namespace tamsel::ui::huddle

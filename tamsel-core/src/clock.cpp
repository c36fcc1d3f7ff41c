/*
 * Supplies one shared clock for the whole process: wall time as milliseconds since the epoch,
 * which can jump when the system time is set, and steady time for intervals.
 */
#include "tamsel_core/clock.hpp"

namespace tamsel_core {
namespace {

class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace tamsel_core

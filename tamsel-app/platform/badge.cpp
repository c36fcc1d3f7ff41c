/*
 * Sends each count to a replaceable function, falling back to the launcher entry's updater when
 * none is set.
 */
#include "platform/badge.hpp"

#include <mutex>
#include <utility>

#include "platform/linux/badge.hpp"

namespace tamsel::platform::badge {
namespace {

std::mutex g_mutex;
std::function<void(std::uint32_t)> g_show;

}  // namespace

void set(std::uint32_t count) {
    std::function<void(std::uint32_t)> show;
    {
        std::lock_guard lock(g_mutex);
        if (!g_show) g_show = launcher_entry_update;
        show = g_show;
    }
    // Called through a copy after the lock is released, so the function may itself call
    // set_backend without a deadlock.
    show(count);
}

void set_backend(std::function<void(std::uint32_t)> show) {
    std::lock_guard lock(g_mutex);
    g_show = std::move(show);
}

}  // namespace tamsel::platform::badge

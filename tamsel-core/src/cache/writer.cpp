#include "tamsel_core/cache/writer.hpp"

namespace tamsel_core::cache {

template <class F>
SaveResult Writer::unless_off(F&& write) {
    std::lock_guard lock(mutex_);
    if (off_.load(std::memory_order_acquire)) return Saved{};
    return write();
}

SaveResult Writer::save(const Snapshot& snapshot) {
    return unless_off([&] { return cache::save(path_, snapshot); });
}

SaveResult Writer::save_outbox(const Outbox& outbox) {
    return unless_off([&] { return cache::save_outbox(path_, outbox); });
}

void Writer::wipe() {
    switch_off();
    std::lock_guard lock(mutex_);
    cache::wipe(path_);
}

}  // namespace tamsel_core::cache

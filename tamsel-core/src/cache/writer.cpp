#include "tamsel_core/cache/writer.hpp"

namespace tamsel_core::cache {

template <class F>
SaveResult Writer::unless_off(F&& write) {
    std::lock_guard lock(mutex_);
    if (off_.load(std::memory_order_acquire)) return Saved{};
    auto saved = write();
    if (saved || !saved.error().unusable) return saved;
    // Nothing in it could be read back either: a new file takes its place, and the old one is
    // kept aside as it was. What the engine wrote is in memory, and it writes that again.
    std::string why = std::move(saved.error().text);
    if (auto failed = cache::set_aside(path_)) return tamsel_proto::Err{std::move(*failed)};
    saved = write();
    if (saved) {
        saved->fresh_file = true;
        saved->set_aside_for = std::move(why);
    }
    return saved;
}

SaveResult Writer::save(const Snapshot& snapshot) {
    return unless_off([&] { return cache::save(path_, snapshot); });
}

SaveResult Writer::save_encoded(const std::vector<std::uint8_t>& bytes) {
    return unless_off([&] { return cache::save_encoded(path_, bytes); });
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

#include "tamsel_core/cache/writer.hpp"

#include <sqlite3.h>

namespace tamsel_core::cache {

namespace {

// A file that is no database, or a damaged one, would refuse every later write too.
bool unusable(const Error& e) {
    int primary = e.code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

}  // namespace

template <class F>
SaveResult Writer::unless_off(F&& write) {
    std::lock_guard lock(mutex_);
    if (off_.load(std::memory_order_acquire)) return Saved{};
    auto saved = write();
    if (saved || !unusable(saved.error())) return saved;
    // Nothing in it could be read back either: start the file afresh. What it held is in
    // memory, and the engine writes it again.
    cache::wipe(path_);
    saved = write();
    if (saved) saved->fresh_file = true;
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

#pragma once

// The engine's one way to write its cache database. Saves from the cache thread and from
// shutdown, and the wipe at sign-out, all pass through it, so that a save that has seen the
// cache on finishes before a wipe deletes the file and no database outlives the sign-out.

#include <atomic>
#include <filesystem>
#include <mutex>

#include "tamsel_core/cache/database.hpp"

namespace tamsel_core::cache {

class Writer {
  public:
    explicit Writer(std::filesystem::path path) : path_(std::move(path)) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Once switched off, saves write nothing and report success. A file that turns out to be
    // no usable cache is set aside (cache::set_aside) and a new one takes its place.
    SaveResult save(const Snapshot& snapshot);
    SaveResult save_encoded(const std::vector<std::uint8_t>& bytes);
    SaveResult save_outbox(const Outbox& outbox);

    // For good: nothing switches the cache back on.
    void switch_off() { off_.store(true); }
    bool is_off() const { return off_.load(std::memory_order_acquire); }

    // Switches the cache off, waits for a save under way and deletes the database files.
    void wipe();

  private:
    template <class F>
    SaveResult unless_off(F&& write);

    const std::filesystem::path path_;
    // Held from the off-switch check to the end of the write, and by the wipe.
    std::mutex mutex_;
    std::atomic<bool> off_{false};
};

}  // namespace tamsel_core::cache

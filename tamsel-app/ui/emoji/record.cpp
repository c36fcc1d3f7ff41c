/*
 * Connects the recents functions to the stored preferences and the system clock. record writes a
 * use through the cell and then raises a version number; the other calls read the stored uses and
 * hand them on with the current time.
 */
#include "ui/emoji/record.hpp"

#include <atomic>
#include <chrono>

namespace tamsel::ui::emoji {
namespace {

std::atomic<std::uint64_t> version{0};

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void record(std::string_view text, prefs::Cell& cell) {
    auto key = recents_key(text);
    // Text that is neither a standard nor a registered custom emoji changes neither the
    // preferences nor the version.
    if (!key) return;
    const std::int64_t now = now_seconds();
    cell.update([&](prefs::Prefs& p) { add_use(p.emoji_uses, *key, now); });
    // Raised after the update, and relaxed because the counter only signals a change and does not
    // itself publish the new list to other threads.
    version.fetch_add(1, std::memory_order_relaxed);
}

std::vector<const Entry*> frequent(std::size_t n, prefs::Cell& cell) {
    const std::int64_t now = now_seconds();
    return frequent(cell.get().emoji_uses, n, now);
}

std::vector<const Entry*> search(std::string_view query, std::size_t limit, prefs::Cell& cell) {
    const std::int64_t now = now_seconds();
    return search(query, limit, cell.get().emoji_uses, now);
}

std::vector<Pick> frequent_picks(prefs::Cell& cell) {
    const std::int64_t now = now_seconds();
    return frequent_picks(cell.get().emoji_uses, now, customs::CUSTOM);
}

std::uint64_t recents_version() {
    return version.load(std::memory_order_relaxed);
}

}  // namespace tamsel::ui::emoji

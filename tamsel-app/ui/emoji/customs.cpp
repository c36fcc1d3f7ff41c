/*
 * Keeps custom emoji in a map by bare name, with a shared lock for readers and an exclusive one
 * for the methods that change it. Replacing, releasing and setting a picture each raise the
 * revision once they have changed the map, so a view can compare it with the number it last saw.
 * Lookups return copies or shared handles, which stay valid after the lock is gone. The free
 * functions at the end forward to the process registry.
 */
#include "ui/emoji/customs.hpp"

#include <array>
#include <mutex>

#include "ui/emoji/query.hpp"
#include "ui/emoji/scan.hpp"

namespace tamsel::ui::emoji {

void Registry::replace(Map entries, const void* owner) {
    std::unique_lock lock(mutex_);
    owner_ = owner;
    for (auto& [name, custom] : entries) {
        // A picture that arrives with the new entry wins over the one already held.
        if (custom.picture) continue;
        auto old = map_.find(name);
        // The file id must match too, because a name can come back with a different file, and the
        // old picture would then show the wrong emoji. Moving the handle out is fine as the old
        // map is dropped below.
        if (old != map_.end() && old->second.file.id == custom.file.id)
            custom.picture = std::move(old->second.picture);
    }
    map_ = std::move(entries);
    // Raised while the lock is still held, so a reader that gets the lock next finds the new map
    // and the new number together.
    revision_.fetch_add(1, std::memory_order_release);
}

void Registry::release(const void* owner) {
    std::unique_lock lock(mutex_);
    // A null owner is refused first: entries filled without an owner leave owner_ null as well,
    // and the comparison alone would let a null caller clear them.
    if (!owner || owner != owner_) return;
    owner_ = nullptr;
    map_.clear();
    revision_.fetch_add(1, std::memory_order_release);
}

bool Registry::set_picture(std::string_view name, PictureHandle picture) {
    std::unique_lock lock(mutex_);
    auto found = map_.find(name);
    if (found == map_.end()) return false;
    found->second.picture = std::move(picture);
    revision_.fetch_add(1, std::memory_order_release);
    return true;
}

std::vector<std::string> Registry::names() const {
    std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    out.reserve(map_.size());
    for (const auto& entry : map_) out.push_back(entry.first);
    return out;
}

bool Registry::is_custom(std::string_view text) const {
    // The size test comes first because a lone ":" passes both end tests, and 1 - 2 below would
    // wrap around. "::" gets through and looks up the empty name.
    if (text.size() < 2 || text.front() != ':' || text.back() != ':') return false;
    std::shared_lock lock(mutex_);
    return map_.find(text.substr(1, text.size() - 2)) != map_.end();
}

PictureHandle Registry::picture(std::string_view name) const {
    while (!name.empty() && name.front() == ':') name.remove_prefix(1);
    while (!name.empty() && name.back() == ':') name.remove_suffix(1);
    std::shared_lock lock(mutex_);
    auto found = map_.find(name);
    return found == map_.end() ? nullptr : found->second.picture;
}

std::vector<std::pair<std::string, tamsel_proto::model::FileInfo>> Registry::missing_pictures()
    const {
    std::shared_lock lock(mutex_);
    std::vector<std::pair<std::string, tamsel_proto::model::FileInfo>> out;
    for (const auto& [name, custom] : map_)
        if (!custom.picture) out.emplace_back(name, custom.file);
    return out;
}

std::vector<std::string> Registry::search(std::string_view query, std::size_t limit) const {
    std::vector<std::string> out;
    const std::string q = detail::normalise_query(query);
    if (q.empty() || limit == 0) return out;
    // Names come in name order, so three lists in tier order are the sorted result.
    std::array<std::vector<const std::string*>, 3> tiers;
    {
        // The tiers hold pointers to the map's own keys, so the lock has to last until the names
        // are copied out below.
        std::shared_lock lock(mutex_);
        for (const auto& entry : map_) {
            const std::string& name = entry.first;
            // The tests run from strictest to loosest, so each name lands in one tier. For "cat",
            // the name "cat" goes to the first, "catnap" to the second and "bobcat" to the third.
            if (name == q) {
                tiers[0].push_back(&name);
            } else if (name.starts_with(q)) {
                tiers[1].push_back(&name);
            } else if (name.find(q) != std::string::npos) {
                tiers[2].push_back(&name);
            }
        }
        for (const auto& tier : tiers)
            for (const std::string* name : tier) {
                if (out.size() == limit) return out;
                out.push_back(*name);
            }
    }
    return out;
}

std::vector<Seg> Registry::split(std::string_view text) const {
    // Text without a colon cannot hold a code, so it returns as one piece without taking the lock;
    // empty text gives one empty piece.
    if (text.find(':') == std::string_view::npos) return {Seg{Seg::Text, std::string(text)}};
    std::vector<Seg> out;
    // Held for the whole scan, since the lookup passed to it reads the map for the names it is
    // asked about, and one text is then split against one state of the registry.
    std::shared_lock lock(mutex_);
    detail::scan_codes(
        text, [&](std::string_view name) { return map_.find(name) != map_.end(); },
        [&](std::string_view piece) {
            out.push_back({Seg::Text, std::string(piece)});
        },
        [&](std::string_view name, bool) {
            out.push_back({Seg::Custom, std::string(name)});
        });
    return out;
}

std::vector<std::string> custom_names() {
    return customs::CUSTOM.names();
}

std::uint64_t custom_revision() {
    return customs::CUSTOM.revision();
}

bool is_custom(std::string_view text) {
    return customs::CUSTOM.is_custom(text);
}

PictureHandle custom_picture(std::string_view name) {
    return customs::CUSTOM.picture(name);
}

std::vector<std::pair<std::string, tamsel_proto::model::FileInfo>> missing_pictures() {
    return customs::CUSTOM.missing_pictures();
}

std::vector<std::string> search_custom(std::string_view query, std::size_t limit) {
    return customs::CUSTOM.search(query, limit);
}

std::vector<Seg> split_custom(std::string_view text) {
    return customs::CUSTOM.split(text);
}

}  // namespace tamsel::ui::emoji

#pragma once

// The workspace's custom emoji, one registry per process: the session fills it from the
// engine's list and adds pictures as they load; every view that draws emoji reads it. Pictures
// are opaque here: the drawing side defines `Picture`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel_proto/model/file.hpp"

namespace tamsel::ui::emoji {

struct Picture;
using PictureHandle = std::shared_ptr<const Picture>;

struct Custom {
    tamsel_proto::model::FileInfo file;
    PictureHandle picture;  // empty until loaded
};

// A piece of a text: plain text, or the bare name of a registered custom emoji.
struct Seg {
    enum Kind : std::uint8_t { Text, Custom };
    Kind kind = Text;
    std::string text;

    friend bool operator==(const Seg&, const Seg&) = default;
};

class Registry {
  public:
    using Map = std::map<std::string, Custom, std::less<>>;

    // Replaces every entry. A picture already loaded stays with a name whose file is the same.
    // `owner` is whose workspace the entries are (none: nobody's).
    void replace(Map entries, const void* owner = nullptr);
    // Empties the registry when `owner` filled it last: what a session leaves behind goes with
    // it, while the entries of a newer session stay.
    void release(const void* owner);
    // Keeps the loaded picture of `name`; false when the name is not registered.
    bool set_picture(std::string_view name, PictureHandle picture);

    // Grows with every change of the entries or their pictures, so that what was drawn from
    // an older state can tell that it is out of date.
    std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

    std::vector<std::string> names() const;
    // True for ":name:" with a registered name.
    bool is_custom(std::string_view text) const;
    // The picture of the name, with or without colons, once it is loaded.
    PictureHandle picture(std::string_view name) const;
    // The registered emoji without a picture, in name order.
    std::vector<std::pair<std::string, tamsel_proto::model::FileInfo>> missing_pictures() const;
    // Up to `limit` names for the query, best first: equal, then starting with it, then
    // containing it, each in name order.
    std::vector<std::string> search(std::string_view query, std::size_t limit) const;
    // The text with every ":name:" of a registered name taken out as a Seg::Custom.
    std::vector<Seg> split(std::string_view text) const;

  private:
    mutable std::shared_mutex mutex_;
    Map map_;
    const void* owner_ = nullptr;
    std::atomic<std::uint64_t> revision_{0};
};

namespace customs {
// The process's registry.
inline Registry CUSTOM;
}  // namespace customs

// The process registry's operations.
std::vector<std::string> custom_names();
std::uint64_t custom_revision();
bool is_custom(std::string_view text);
PictureHandle custom_picture(std::string_view name);
std::vector<std::pair<std::string, tamsel_proto::model::FileInfo>> missing_pictures();
std::vector<std::string> search_custom(std::string_view query, std::size_t limit);
std::vector<Seg> split_custom(std::string_view text);

}  // namespace tamsel::ui::emoji

#pragma once

// The pictures compiled into the program: 83 stroke icons ("icons/<name>.svg") and the brand
// picture ("brand/icon.png"). Paths the program does not know go to Qt's own built-in
// resources, so that its controls find their pictures too. Matching is exact: no case folding,
// no trimming, no leading "/" removed.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>

#include "tamsel_proto/result.hpp"

namespace tamsel::assets {

inline constexpr std::array<std::string_view, 83> kIconNames = {
    "hash",
    "lock",
    "inbox",
    "messages-square",
    "message-square",
    "clock",
    "send",
    "square-pen",
    "chevron-down",
    "chevron-right",
    "settings",
    "search",
    "panel-right",
    "headphones",
    "audio-lines",
    "bell-off",
    "bookmark",
    "plus",
    "face-slightly-smiling",
    "face-slightly-smiling-plus",
    "at-sign",
    "arrow-up",
    "arrow-down",
    "bold",
    "italic",
    "code",
    "link",
    "list",
    "ellipsis",
    "x",
    "pencil",
    "pin",
    "mic",
    "mic-off",
    "video",
    "video-off",
    "monitor-up",
    "phone-off",
    "hand",
    "maximize",
    "layout-grid",
    "circle-alert",
    "file",
    "users",
    "check",
    "corner-down-left",
    "user-plus",
    "log-out",
    "info",
    "compass",
    "check-check",
    "paw-print",
    "apple",
    "trophy",
    "plane",
    "lightbulb",
    "heart",
    "flag",
    "eye",
    "external-link",
    "download",
    "chevron-left",
    "bell",
    "circle-user",
    "file-text",
    "file-spreadsheet",
    "presentation",
    "file-archive",
    "file-code",
    "film",
    "music",
    "image",
    "paperclip",
    "calendar",
    "user",
    "rotate-ccw-clock",
    "chevrons-up-down",
    "pin-off",
    "arrow-left",
    "sparkles",
    "moon",
    "mail",
    "circle-arrow-down",
};

inline constexpr std::string_view kBrandPath = "brand/icon.png";

// Bytes of an asset: none when there is no such asset, an error text when the lookup failed.
using Loaded = tamsel_proto::Result<std::optional<QByteArray>, std::string>;
using Listed = tamsel_proto::Result<std::vector<std::string>, std::string>;

// Where assets come from.
class Source {
  public:
    virtual ~Source() = default;
    virtual Loaded load(std::string_view path) const = 0;
    virtual Listed list(std::string_view prefix) const = 0;
};

// Qt's built-in resources (":/qt-project.org/…"); a path it lacks fails with
// "could not find asset at path " and the path.
class QtResources final : public Source {
  public:
    Loaded load(std::string_view path) const override;
    Listed list(std::string_view prefix) const override;
};

class Assets final : public Source {
  public:
    // The fallback for paths that are not the program's own; Qt's resources by default.
    explicit Assets(std::shared_ptr<const Source> fallback = std::make_shared<QtResources>());

    // "" is no asset and no error; an icon path its SVG text; "brand/icon.png" the brand
    // picture; anything else the fallback's answer. Built-in bytes are not copied.
    Loaded load(std::string_view path) const override;
    // The icon paths that begin with the prefix, in table order, then the fallback's list.
    Listed list(std::string_view prefix) const override;

  private:
    std::shared_ptr<const Source> fallback_;
};

// The program's asset source.
const Assets& assets();

// The path's bytes as the program's own resource; empty when there is none.
QByteArray resource_bytes(std::string_view resource_path);

}  // namespace tamsel::assets

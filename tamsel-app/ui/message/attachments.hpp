#pragma once

// A message's attached files: the pictures first (one fitted picture, or a gallery of square
// tiles of which at most four show), then one card per other file. Layout is pure geometry;
// painting reads the picture cache and never waits for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_proto/model/file.hpp"

class QPainter;

namespace tamsel::ui::media {
class Media;
}

namespace tamsel::ui::attachments {

namespace model = tamsel_proto::model;
using Instant = std::chrono::steady_clock::time_point;

// "999 bytes", "2 KB", "1.2 MB", "1.0 GB": decimal units, rounded only when printed.
std::string size_label(std::uint64_t bytes);

// The kind shown on a file card: a 1-to-5-byte extension in upper case, else from the type.
std::string kind(std::string_view name, std::string_view mime);

// A file with both dimensions is shown as a picture.
bool is_picture(const model::FileInfo& file);

// The size asked of the picture cache for a box: twice its larger side.
std::uint32_t wanted_size(double width, double height);

// When each picture was first drawn loaded, keyed by "pic-" and the file id, so that its fade
// plays once across redraws.
class Fades {
  public:
    static constexpr int kFadeMs = 180;
    // The opacity of the picture at `now`; the first call for an id starts its fade.
    double opacity(const QString& id, Instant now);
    bool fading(Instant now) const;

  private:
    std::unordered_map<QString, Instant> started_;
    std::optional<Instant> latest_;
};

// What one picture box shows, for a caller that wants to know (tests, repaint decisions).
enum class Shown : std::uint8_t { Field, Placeholder, Picture, Failed };

struct PictureArgs {
    const theme::Palette* palette = nullptr;
    media::Media* media = nullptr;  // none: the field colour only
    Fades* fades = nullptr;         // none: no fade
    Instant now{};
};

// Paints the file's picture into the box: the field colour, the blurred placeholder, the picture
// (cropped to cover, or fitted whole), the alert icon when loading failed, and a frame.
Shown picture(QPainter& painter, const PictureArgs& args, const model::FileInfo& file, bool cover,
              const QRectF& box);

// The file card's element id: the prefix, "-file-" and the file id.
QString file_card_id(const QString& prefix, const model::FileInfo& file);
inline constexpr double kCardWidth = 300;
inline constexpr double kCardHeight = 52;
// Paints a card for a file that is not shown as a picture; the name is plain text, elided.
void file_card(QPainter& painter, const theme::Palette& palette, const model::FileInfo& file,
               const QRectF& box, bool hovered);
// The name as a card shows it: bidirectional controls taken out, so that a name cannot turn
// the text around it (an extension shown backwards).
QString display_name(std::string_view name);

// One placed piece of the attachments view, relative to the view's top-left corner.
struct Item {
    enum class Kind : std::uint8_t { Single, Tile, Card };
    Kind kind = Kind::Single;
    QString id;
    QRectF rect;
    std::size_t file = 0;     // index into the message's files
    std::size_t picture = 0;  // the picture's index among the pictures (Single, Tile)
    int more = 0;             // on the last tile shown: the pictures not shown
};

struct Layout {
    std::vector<Item> items;
    double height = 0;
};

inline constexpr double kSingleWidth = 360;
inline constexpr double kSingleHeight = 300;
inline constexpr double kMinSide = 48;
inline constexpr double kTile = 176;
inline constexpr double kTileGap = 4;
inline constexpr double kGalleryWidth = 356;

// Places the files for a view `width` px wide; `prefix` is the row's id prefix ("m-" and the
// message id). Nothing when there are no files.
Layout layout(const std::vector<model::FileInfo>& files, const QString& prefix, double width);

// Paints the laid-out view at `origin`; `hovered` is the element id under the pointer.
void paint(QPainter& painter, const PictureArgs& args, const std::vector<model::FileInfo>& files,
           const Layout& layout, QPointF origin, const QString& hovered);

}  // namespace tamsel::ui::attachments

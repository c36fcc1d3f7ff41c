#pragma once

// The files attached to a composer: one Upload each, from disk (sent straight from the file)
// or pasted (sent from the bytes it brought), and the uploads row of chips drawn above the text
// area. What a file is called and what type it is sent as, what a paste brings, and a small
// decode of a picture for its chip live here too.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/file.hpp"

class QIODevice;
class QMimeData;
class QPainter;

namespace tamsel::ui::uploads {

namespace state {
struct Uploading {};
struct Done {
    tamsel_proto::model::FileInfo file;
};
struct Failed {
    std::string text;
};
}  // namespace state
using State = std::variant<state::Uploading, state::Done, state::Failed>;

inline constexpr std::string_view kUploadFailed = "Upload failed";

struct Upload {
    std::string name;
    std::string mime;
    State state = state::Uploading{};
    // The byte count the chip shows and progress is measured against.
    std::uint64_t size = 0;
    // Where it is sent from: the file on disk, or the bytes of a paste.
    std::optional<std::filesystem::path> path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    // Bytes handed to the connection so far; written by the transfer, read by the chip.
    std::shared_ptr<std::atomic<std::uint64_t>> sent =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t id = 0;
    // A small decode for the picture chip; null when the file is no picture.
    QImage picture;
    tamsel_core::client::UploadCancel cancel;
    // False while it waits for one of the composer's transfers to be free.
    bool started = false;
};

bool uploading(const Upload& upload);
// sent ÷ size (1 for an empty file), at most 1.
double progress(const Upload& upload);

// The type a file is sent as, from the extension after the last "." (ASCII letters
// lower-cased); "application/octet-stream" for any other and for none.
std::string mime_for(std::string_view name);

// The last component of the path as text (invalid UTF-8 as U+FFFD) cleaned for one line, as it
// is sent; "file" when it has none.
std::string name_of(const std::string& path);

// The name of a picture pasted at `when`: "Pasted image 2026-03-05 at 09.05.03.png".
std::string pasted_name(const QDateTime& when, std::string_view extension);

// The chip's decode of a picture: its middle square, at most twice the chip's side, never
// enlarged; null when the device holds no picture of a known kind, or one too large to decode.
QImage thumbnail(QIODevice& device);
QImage thumbnail(const std::vector<std::uint8_t>& bytes);

// The most picture chips one composer decodes (64 KiB each at most); further pictures show as
// file chips, so that thousands of dropped photos cannot fill the memory.
inline constexpr std::size_t kMaxPictures = 256;

// A file on disk that can be attached.
struct Found {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    QImage picture;
};

// The regular files among the paths (links followed), in order; folders, devices, FIFOs, files
// that do not open and paths that are not there are left out. Blocks on the file system: run it
// off the UI thread. Ends early, with what it found so far, once `stop` is set. At most
// `pictures` of them get a picture decoded; the rest show as files.
std::vector<Found> examine(const std::vector<std::string>& paths,
                           const std::atomic<bool>* stop = nullptr,
                           std::size_t pictures = kMaxPictures);

// What a paste attaches: the local files it names, else one picture. The clipboard does not
// say in which order its entries came, so files win over a picture offered with them.
struct PastedPicture {
    std::string extension;  // "png", "jpg", "gif" or "webp": the bytes are of that kind
    std::vector<std::uint8_t> bytes;
};
struct Pasted {
    std::vector<std::string> paths;
    std::optional<PastedPicture> picture;
};
Pasted read_paste(const QMimeData* data);

// The uploads row: chips that wrap, 12 px in from the top, left and right, 8 px apart.
inline constexpr double kPad = 12;
inline constexpr double kGap = 8;
inline constexpr double kChipHeight = 64;
inline constexpr double kPictureWidth = 64;
inline constexpr double kFileWidth = 220;
inline constexpr double kRemoveSize = 20;
// The row shows at most this many lines of chips and the top of the next, and scrolls
// through the rest.
inline constexpr int kMaxLines = 3;
inline constexpr double kPeek = 24;

struct Placed {
    std::uint64_t id = 0;
    QRectF wrapper;  // the chip; the remove button hangs over its top-right corner
    QRectF remove;
};

struct RowLayout {
    std::vector<Placed> items;  // in the row's own coordinates, before scrolling
    double content = 0;         // the height of every line of chips with the padding
    double height = 0;          // what the row takes in the composer
};

RowLayout row_layout(const std::vector<Upload>& uploads, double width);

QString group_id(std::uint64_t id);
QString remove_id(std::uint64_t id);

// Paints one chip into its rectangle: the picture or the file's tile, name and size (or its
// failure), with the progress veil while it uploads and the alert veil after it failed.
void chip(QPainter& painter, const theme::Palette& palette, const Upload& upload,
          const QRectF& rect);
void remove_button(QPainter& painter, const theme::Palette& palette, const QRectF& rect);

}  // namespace tamsel::ui::uploads

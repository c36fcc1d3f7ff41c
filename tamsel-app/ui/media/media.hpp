#pragma once

// The picture cache of one main window. Views ask it for a file's picture at a wanted size and
// get it or nothing yet; a miss fetches the bytes through the engine and `changed()` tells the
// views when any fetch has ended. The cache keeps the encoded bytes of at most 300 pictures
// (least recently used go first) and, apart from them, decoded images bounded by bytes, decoded
// off the UI thread so that drawing never waits on a decode.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QThread>
#include <QThreadPool>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui {
class ChangeQueue;
}

namespace tamsel::ui::media {

enum class Format { Png, Jpeg, Gif, WebP, Tiff, Bmp };

// The format named by the bytes' leading signature; none for every other kind of file.
std::optional<Format> sniff(std::span<const std::uint8_t> bytes);
// Qt's name of the format ("png", …).
const char* format_name(Format format);

// The largest picture decoded, checked in its header before any decoding.
inline constexpr int kMaxSide = 16384;
inline constexpr std::int64_t kMaxPixels = std::int64_t{64} << 20;
// Whether a picture of that size (from its header) may be decoded at all.
bool within_limits(QSize size);
// The size a picture of `natural` size is decoded at to fit inside `fit`, never larger than it
// is; its own size when `fit` is empty.
QSize fitted(QSize natural, QSize fit);

// A file's encoded bytes and their format; shared, so that evicting it never takes it from a
// view that holds it.
struct Picture {
    std::vector<std::uint8_t> bytes;
    Format format = Format::Png;
    QSize size;  // from the header
};
using SharedPicture = std::shared_ptr<const Picture>;

enum class Slot { Loading, Ready, Failed };

struct Key {
    tamsel_proto::ids::FileId file;
    std::optional<std::uint32_t> size;  // the thumbnail's; none for the full-size file
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
};

struct Entry {
    Slot slot = Slot::Loading;
    std::uint64_t tick = 0;
    SharedPicture picture;  // Ready
    // Failed because the transfer failed or there was no connection: tried again once the
    // connection is back. A bad body stays failed.
    bool retry_on_connect = false;
};

// The thumbnail asked of the server for a wanted size: the first offered that is at least as
// large, else the largest offered; none (the full file) when none is offered.
std::optional<std::uint32_t> key_size(const tamsel_proto::model::FileInfo& file,
                                      std::uint32_t wanted);
Key key_of(const tamsel_proto::model::FileInfo& file, std::uint32_t wanted);

// How many pictures the cache keeps after each completed fetch, as far as loaded ones allow.
inline constexpr std::size_t kMaxEntries = 300;
// The decoded images kept, in bytes of pixels.
inline constexpr std::int64_t kDecodedBudget = std::int64_t{64} << 20;

// The wanted sizes of the views.
inline constexpr std::uint32_t kEmojiSize = 64;
inline constexpr std::uint32_t kViewerSize = 2880;

class Media : public QObject {
    Q_OBJECT

  public:
    using Bytes = std::vector<std::uint8_t>;
    using Fetch = std::function<boost::asio::awaitable<tamsel_core::client::Outcome<Bytes>>(
        tamsel_proto::ids::FileId, std::optional<std::uint32_t>)>;

    // Fetches through the engine, and tries transfers that failed again on reconnecting.
    explicit Media(const tamsel_core::client::Client& client, QObject* parent = nullptr);
    // Fetches with `fetch` on `runner`; the owner reports the connection.
    Media(Fetch fetch, Runner runner, QObject* parent = nullptr);
    ~Media() override;

    // The picture, or nothing while it loads or after it failed; a miss starts the fetch.
    SharedPicture picture(const tamsel_proto::model::FileInfo& file, std::uint32_t wanted);
    // The blurred stand-in made from the file's BlurHash, or a null image.
    QImage placeholder(const tamsel_proto::model::FileInfo& file);
    // The picture decoded to fit inside `fit` (its own size when `fit` is empty), never
    // enlarged; a null image while it is fetched or decoded, or after it failed. A miss starts
    // the fetch or the decode.
    QImage image(const tamsel_proto::model::FileInfo& file, std::uint32_t wanted, QSize fit);

    // The entry `picture` uses for the same arguments, for the failure query.
    const Entry* entry(const Key& key) const;
    std::size_t size() const { return entries_.size(); }
    std::int64_t decoded_bytes() const { return decoded_bytes_; }

    // The connection came back: pictures whose transfer failed are fetched again when asked.
    void reconnected();

  Q_SIGNALS:
    // A fetch or a decode has ended, whatever its outcome.
    void changed();

  private:
    struct Decoded {
        Key key;
        QSize fit;
        QImage image;
    };
    struct DecodedKey {
        Key key;
        QSize fit;
        friend bool operator==(const DecodedKey& a, const DecodedKey& b) {
            return a.key == b.key && a.fit == b.fit;
        }
    };
    struct DecodedKeyHash {
        std::size_t operator()(const DecodedKey& k) const noexcept;
    };

    void get(const Key& key);
    void finish(const Key& key, tamsel_core::client::Outcome<Bytes> outcome);
    void trim();
    void decoded(const DecodedKey& key, const SharedPicture& picture, QImage image);

    Fetch fetch_;
    Runner runner_;
    std::shared_ptr<ChangeQueue> changes_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::unordered_map<tamsel_proto::ids::FileId, QImage> placeholders_;
    std::uint64_t tick_ = 0;

    // Most recently used first.
    std::list<Decoded> decoded_;
    std::unordered_map<DecodedKey, std::list<Decoded>::iterator, DecodedKeyHash> decoded_index_;
    std::unordered_map<DecodedKey, SharedPicture, DecodedKeyHash> decoding_;
    std::int64_t decoded_bytes_ = 0;
    QThreadPool pool_;
};

}  // namespace tamsel::ui::media

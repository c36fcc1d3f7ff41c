/*
 * Pictures pass through two stages, each with its own cache: encoded bytes in `entries_`, then
 * scaled images in `decoded_`. A miss in `picture()` records a Loading entry and starts a fetch,
 * whose answer `finish()` checks by signature, header and size before the entry becomes Ready.
 * `image()` builds on that: it takes the Ready bytes, queues a decode on the pool and returns null
 * until `decoded()` has stored the result. Callers are not handed the result later; they ask again
 * after `changed()`.
 */
#include "ui/media/media.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPointer>

#include "ui/change_queue.hpp"
#include "ui/media/blurhash.hpp"

namespace tamsel::ui::media {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;

// The length test comes first, so memcmp never reads past the end: an 11-byte file that begins
// with RIFF fails the WEBP test at 8, since 8 + 4 is 12.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// The parameters live in the coroutine's frame, so the handle outlives any caller.
boost::asio::awaitable<Outcome<Media::Bytes>> fetch_with(Client client,
                                                         tamsel_proto::ids::FileId id,
                                                         std::optional<std::uint32_t> size) {
    co_return co_await client.fetch_file(id, size);
}

// The picture's size from its header; an empty size when the header does not read.
QSize header_size(const Media::Bytes& bytes, Format format) {
    // fromRawData does not copy, so `bytes` has to outlive the reader.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_name(format));
    reader.setDecideFormatFromContent(false);
    return reader.size();
}

// Runs on the pool: the header was checked on arrival, so the size is within the limits.
QImage decode(const Picture& picture, QSize size) {
    // These bytes are borrowed too; the task that calls this holds the shared picture until the
    // decode is over.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(picture.bytes.data()),
                                              static_cast<qsizetype>(picture.bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format_name(picture.format));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Scaling inside the reader lets formats that support it, JPEG for one, decode less than the
    // full picture.
    if (size != picture.size) reader.setScaledSize(size);
    // Null when the body is corrupt or cut short past its header.
    return reader.read();
}

std::int64_t pixel_bytes(const QImage& image) {
    return image.sizeInBytes();
}

}  // namespace

// The area limit is tighter than the two on the sides: 16384 × 4096 is exactly 64 Mi pixels and
// passes, 16384 × 16384 is refused although each side is allowed.
bool within_limits(QSize size) {
    return size.width() > 0 && size.height() > 0 && size.width() <= kMaxSide &&
           size.height() <= kMaxSide && std::int64_t{size.width()} * size.height() <= kMaxPixels;
}

QSize fitted(QSize natural, QSize fit) {
    if (fit.isEmpty() || (natural.width() <= fit.width() && natural.height() <= fit.height()))
        return natural;
    // A very thin picture can round down to nothing: 10000 × 2 in 100 × 100 scales to 100 × 0,
    // which is raised to 100 × 1.
    return natural.scaled(fit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<Format> sniff(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts_with(bytes, "\xff\xd8\xff")) return Format::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return Format::Gif;
    // RIFF is a container that WAV and AVI use as well, so the type at byte 8 decides.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return Format::WebP;
    // The lengths are given because these signatures contain a zero byte: read as C strings they
    // would end there, and "MM" alone would match plain text.
    if (starts_with(bytes, std::string_view("II*\0", 4)) ||
        starts_with(bytes, std::string_view("MM\0*", 4)))
        return Format::Tiff;
    if (starts_with(bytes, "BM")) return Format::Bmp;
    return std::nullopt;
}

const char* format_name(Format format) {
    switch (format) {
        case Format::Png:
            return "png";
        case Format::Jpeg:
            return "jpeg";
        case Format::Gif:
            return "gif";
        case Format::WebP:
            return "webp";
        case Format::Tiff:
            return "tiff";
        case Format::Bmp:
            return "bmp";
    }
    return "png";
}

std::size_t KeyHash::operator()(const Key& k) const noexcept {
    const std::size_t h = std::hash<tamsel_proto::ids::FileId>{}(k.file);
    // The + 1 keeps a thumbnail of size 0 apart from no size, which leaves the file's hash
    // unchanged.
    return h ^ (k.size ? (std::size_t{*k.size} + 1) * 0x9e3779b97f4a7c15ULL : 0);
}

std::size_t Media::DecodedKeyHash::operator()(const DecodedKey& k) const noexcept {
    return KeyHash{}(k.key) ^ (static_cast<std::size_t>(k.fit.width()) << 20) ^
           static_cast<std::size_t>(k.fit.height());
}

// Relies on `thumbs` being in ascending order. With 64, 256 and 1024 offered, a wanted 200 gives
// 256 and a wanted 2880 gives 1024.
std::optional<std::uint32_t> key_size(const FileInfo& file, std::uint32_t wanted) {
    if (file.thumbs.empty()) return std::nullopt;
    for (auto size : file.thumbs)
        if (size >= wanted) return size;
    return file.thumbs.back();
}

// Wanted sizes that resolve to the same thumbnail share one key, and so one fetch.
Key key_of(const FileInfo& file, std::uint32_t wanted) {
    return {file.id, key_size(file, wanted)};
}

Media::Media(const Client& client, QObject* parent)
    : Media([client](tamsel_proto::ids::FileId id,
                     std::optional<std::uint32_t> size) { return fetch_with(client, id, size); },
            on_engine(client), parent) {
    // A status change counts only when the client is connected by then; losing the connection
    // leaves the entries alone.
    changes_ = ChangeQueue::make(this, [this, client](const ChangeSet& changes) {
        if (changes.contains(tamsel_core::client::Change::status()) &&
            client.status() == tamsel_core::client::kConnected)
            reconnected();
    });
    client.on_change(changes_->listener());
}

Media::Media(Fetch fetch, Runner runner, QObject* parent)
    : QObject(parent), fetch_(std::move(fetch)), runner_(std::move(runner)) {
    // One core gives 0, raised to 1; 6 give 3; 16 give 8, held to 4.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

Media::~Media() {
    // Queued decodes are dropped and running ones waited for, so no worker is left when the
    // members go.
    pool_.clear();
    pool_.waitForDone();
}

SharedPicture Media::picture(const FileInfo& file, std::uint32_t wanted) {
    const Key key = key_of(file, wanted);
    const std::uint64_t now = ++tick_;
    if (auto it = entries_.find(key); it != entries_.end()) {
        // A Loading or Failed entry blocks another fetch; a failed transfer is asked for again
        // only after `reconnected()` has erased its entry.
        if (it->second.slot != Slot::Ready) return nullptr;
        it->second.tick = now;
        return it->second.picture;
    }
    // The entry goes in before `get()`, which marks it Failed when the fetch cannot start.
    entries_.emplace(key, Entry{Slot::Loading, now, nullptr, false});
    get(key);
    return nullptr;
}

void Media::get(const Key& key) {
    const bool started =
        spawn(this, runner_, fetch_(key.file, key.size),
              [this, key](Outcome<Bytes> outcome) { finish(key, std::move(outcome)); });
    if (!started) {
        // The engine has stopped: nothing will come.
        auto& entry = entries_[key];
        entry.slot = Slot::Failed;
    }
}

void Media::finish(const Key& key, Outcome<Bytes> outcome) {
    Entry result{Slot::Failed, 0, nullptr, false};
    if (!outcome) {
        const auto kind = outcome.error().kind;
        result.retry_on_connect =
            kind == ClientError::Kind::Transfer || kind == ClientError::Kind::NotConnected;
    } else if (auto format = sniff(*outcome)) {
        const QSize size = header_size(*outcome, *format);
        // A header larger than the limits is refused before any pixel is decoded.
        if (within_limits(size)) {
            auto picture = std::make_shared<Picture>();
            picture->bytes = std::move(*outcome);
            picture->format = *format;
            picture->size = size;
            result.slot = Slot::Ready;
            result.picture = std::move(picture);
        }
    }
    // The entry keeps the tick of the request that created it, so a slow arrival ranks by when it
    // was asked for.
    if (auto it = entries_.find(key); it != entries_.end()) {
        it->second.slot = result.slot;
        it->second.picture = std::move(result.picture);
        it->second.retry_on_connect = result.retry_on_connect;
    }
    trim();
    Q_EMIT changed();
}

void Media::trim() {
    if (entries_.size() <= kMaxEntries) return;
    std::vector<std::pair<Key, std::uint64_t>> ready;
    for (const auto& [key, entry] : entries_)
        if (entry.slot == Slot::Ready) ready.emplace_back(key, entry.tick);
    std::stable_sort(ready.begin(), ready.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    // Loading and Failed entries are not evicted, so the cache can stay over the limit: with 310
    // entries of which 4 are Ready, the excess is 4 and 306 remain.
    const std::size_t excess = std::min(entries_.size() - kMaxEntries, ready.size());
    for (std::size_t i = 0; i < excess; ++i) entries_.erase(ready[i].first);
}

QImage Media::placeholder(const FileInfo& file) {
    if (auto it = placeholders_.find(file.id); it != placeholders_.end()) return it->second;
    QImage image;
    if (file.blurhash && file.width && file.height) {
        const QSize size = placeholder_size(*file.width, *file.height);
        image = decode_blurhash(*file.blurhash, size.width(), size.height(), 1.0);
    }
    // A null image is stored as well, so a file without a usable hash is not tried again.
    placeholders_.emplace(file.id, image);
    return image;
}

QImage Media::image(const FileInfo& file, std::uint32_t wanted, QSize fit) {
    const SharedPicture picture = this->picture(file, wanted);
    if (!picture) return {};
    // Fits that lead to the same pixels share a key: an 800 × 600 picture asked for inside 1000 ×
    // 1000 or with an empty fit is decoded once.
    const DecodedKey key{key_of(file, wanted), fitted(picture->size, fit)};
    if (auto it = decoded_index_.find(key); it != decoded_index_.end()) {
        // splice moves the node without invalidating its iterator, so the index needs no update.
        decoded_.splice(decoded_.begin(), decoded_, it->second);
        return it->second->image;
    }
    if (decoding_.contains(key)) return {};
    // Marks the decode as running, so that repeated calls do not queue it again.
    decoding_.emplace(key, picture);
    QPointer<QObject> self(this);
    // The task owns a share of the picture, so its bytes survive an eviction. It only decodes; the
    // caches are changed in `decoded()`.
    pool_.start([self, key, picture] {
        QImage image = decode(*picture, key.fit);
        detail::post(self, [self, key, picture, image = std::move(image)]() mutable {
            static_cast<Media*>(self.data())->decoded(key, picture, std::move(image));
        });
    });
    return {};
}

void Media::decoded(const DecodedKey& key, const SharedPicture& picture, QImage image) {
    decoding_.erase(key);
    // The pictures are compared because the entry may have been evicted and fetched anew during
    // the decode; the new bytes must not fail for the old ones.
    if (image.isNull()) {
        // A body cut short or corrupt past its header: failed like any bad body.
        if (auto it = entries_.find(key.key);
            it != entries_.end() && it->second.picture == picture) {
            it->second.slot = Slot::Failed;
            it->second.picture = nullptr;
            it->second.retry_on_connect = false;
        }
    } else {
        decoded_bytes_ += pixel_bytes(image);
        decoded_.push_front({key.key, key.fit, std::move(image)});
        decoded_index_[key] = decoded_.begin();
        // The newest stays even when it alone is over the budget.
        while (decoded_bytes_ > kDecodedBudget && decoded_.size() > 1) {
            auto& last = decoded_.back();
            decoded_bytes_ -= pixel_bytes(last.image);
            decoded_index_.erase(DecodedKey{last.key, last.fit});
            decoded_.pop_back();
        }
    }
    Q_EMIT changed();
}

// Nothing is fetched here: erasing the entry makes the next `picture()` call a miss, and
// `changed()` prompts the views to ask.
void Media::reconnected() {
    bool dropped = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.slot == Slot::Failed && it->second.retry_on_connect) {
            it = entries_.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    if (dropped) Q_EMIT changed();
}

// Neither renews the tick nor starts a fetch. The pointer holds until that entry is erased;
// inserting others does not move it.
const Entry* Media::entry(const Key& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace tamsel::ui::media

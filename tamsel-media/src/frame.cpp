/*
 * Holds video pictures in reference-counted storage, either allocated here as one block or wrapped
 * around planes that someone else owns. Both ways check the size and the plane layout before any
 * storage is made, so an existing frame's planes cover its rows. Copies share the samples and the
 * last holder frees them; writing is open only to the sole holder of an allocated frame. A
 * moved-from frame is empty: it can be assigned, destroyed or asked for its use count, but the
 * plain accessors need storage.
 */
#include "tamsel_media/frame.hpp"

#include <array>
#include <atomic>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tamsel_media {

// The count starts at 1 for the Frame that adopts the storage. The planes point into owned for an
// allocated frame, or into memory that keep holds alive for a wrapped one.
struct Frame::Storage {
    std::atomic<long> refs{1};
    PixelFormat format = PixelFormat::i420;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int count = 0;
    std::array<Plane, 3> planes{};
    std::array<std::uint32_t, 3> row_bytes{};
    std::array<std::uint32_t, 3> rows{};
    std::unique_ptr<std::uint8_t[]> owned;
    std::shared_ptr<const void> keep;
};

namespace {

// The bytes of samples in a row, without padding, and the rows of each plane. Entries past count
// stay 0.
struct Geometry {
    int count = 0;
    std::array<std::uint32_t, 3> row_bytes{};
    std::array<std::uint32_t, 3> rows{};
};

std::optional<Geometry> geometry(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    // Chroma is halved rounding up, so an odd edge keeps its samples: 5 × 3 gives 3 × 2, which is
    // 3 bytes a row in I420 and 6 in NV12, where U and V alternate.
    const std::uint32_t cw = (width + 1) / 2;
    const std::uint32_t ch = (height + 1) / 2;
    switch (format) {
        case PixelFormat::i420:
            return Geometry{3, {width, cw, cw}, {height, ch, ch}};
        case PixelFormat::nv12:
            return Geometry{2, {width, 2 * cw, 0}, {height, ch, 0}};
    }
    return std::nullopt;
}

std::optional<std::string> check_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return fmt::format("empty frame {} × {}", width, height);
    // The product is taken in 64 bits; in 32, 65536 × 65536 would wrap to 0 and pass. The side
    // limit is separate, since a long thin frame can have few pixels.
    if (width > Frame::kMaxSide || height > Frame::kMaxSide ||
        std::uint64_t{width} * height > Frame::kMaxPixels) {
        return fmt::format("frame {} × {} larger than 7680 × 4320", width, height);
    }
    return std::nullopt;
}

}  // namespace

// Lays the planes end to end without padding: 5 × 3 in I420 takes 15 + 6 + 6 = 27 bytes, with
// planes at 0, 15 and 21.
Result<Frame> Frame::allocate(PixelFormat format, std::uint32_t width, std::uint32_t height) {
    auto shape = geometry(format, width, height);
    if (!shape) return failure("unknown pixel format");
    if (auto bad = check_size(width, height)) return failure(*bad);
    std::size_t total = 0;
    for (int i = 0; i < shape->count; ++i)
        total += std::size_t{shape->row_bytes[i]} * shape->rows[i];

    auto storage = std::make_unique<Storage>();
    // A failed allocation of the samples becomes a failure result, not an exception. The bytes are
    // left uninitialised, so the caller must fill them before they are read.
    storage->owned.reset(new (std::nothrow) std::uint8_t[total]);
    if (!storage->owned) return failure("out of memory for a frame");
    storage->format = format;
    storage->width = width;
    storage->height = height;
    storage->count = shape->count;
    storage->row_bytes = shape->row_bytes;
    storage->rows = shape->rows;
    std::uint8_t* at = storage->owned.get();
    for (int i = 0; i < shape->count; ++i) {
        const std::size_t bytes = std::size_t{shape->row_bytes[i]} * shape->rows[i];
        storage->planes[i] = Plane{at, bytes, shape->row_bytes[i]};
        at += bytes;
    }
    return Frame(storage.release());
}

// Copies no samples: the planes must stay valid and unchanged in place for as long as keep is
// held. With owned left null, writable() refuses such a frame.
Result<Frame> Frame::wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                          std::span<const Plane> planes, std::shared_ptr<const void> keep) {
    auto shape = geometry(format, width, height);
    if (!shape) return failure("unknown pixel format");
    if (auto bad = check_size(width, height)) return failure(*bad);
    if (planes.size() != static_cast<std::size_t>(shape->count)) {
        return failure(
            fmt::format("{} planes where the format has {}", planes.size(), shape->count));
    }
    for (int i = 0; i < shape->count; ++i) {
        const Plane& p = planes[i];
        if (p.data == nullptr) return failure(fmt::format("plane {} missing", i));
        // Also rules out a zero stride before the division below, since a checked width makes each
        // row at least one byte.
        if (p.stride < shape->row_bytes[i]) {
            return failure(fmt::format("plane {} stride {} below its row of {} bytes", i, p.stride,
                                       shape->row_bytes[i]));
        }
        // Dividing avoids an overflow of stride × rows. The last row must have its full stride
        // too: two rows of 6 bytes at stride 8 need 16 bytes, and 14 are refused.
        if (p.size / p.stride < shape->rows[i]) {
            return failure(fmt::format("plane {} holds {} bytes, less than {} rows of {}", i,
                                       p.size, shape->rows[i], p.stride));
        }
    }
    auto storage = std::make_unique<Storage>();
    storage->format = format;
    storage->width = width;
    storage->height = height;
    storage->count = shape->count;
    storage->row_bytes = shape->row_bytes;
    storage->rows = shape->rows;
    for (int i = 0; i < shape->count; ++i) storage->planes[i] = planes[i];
    storage->keep = std::move(keep);
    return Frame(storage.release());
}

Frame::Frame(const Frame& other) noexcept : storage_(other.storage_) {
    // Relaxed is enough, as the frame being copied already keeps the storage alive.
    if (storage_) storage_->refs.fetch_add(1, std::memory_order_relaxed);
}

Frame::Frame(Frame&& other) noexcept : storage_(other.storage_) {
    other.storage_ = nullptr;
}

// Comparing the storage covers self-assignment and two frames that already share it; neither
// touches the count.
Frame& Frame::operator=(const Frame& other) noexcept {
    if (storage_ != other.storage_) {
        if (other.storage_) other.storage_->refs.fetch_add(1, std::memory_order_relaxed);
        release();
        storage_ = other.storage_;
    }
    return *this;
}

Frame& Frame::operator=(Frame&& other) noexcept {
    // Compares the objects, not the storage: two frames sharing one still have a reference each,
    // so this one drops its own and takes the other's.
    if (this != &other) {
        release();
        storage_ = other.storage_;
        other.storage_ = nullptr;
    }
    return *this;
}

Frame::~Frame() {
    release();
}

void Frame::release() noexcept {
    // The last holder's reads of the samples happen before the planes go: acquire and release.
    if (storage_ && storage_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_;
    storage_ = nullptr;
}

PixelFormat Frame::format() const {
    return storage_->format;
}
std::uint32_t Frame::width() const {
    return storage_->width;
}
std::uint32_t Frame::height() const {
    return storage_->height;
}
int Frame::plane_count() const {
    return storage_->count;
}
// at() throws for an index outside 0 to 2, but not for plane 2 of an NV12 frame, which reads as
// null here and as 0 in the sizes.
const std::uint8_t* Frame::data(int plane) const {
    return storage_->planes.at(plane).data;
}
std::uint32_t Frame::stride(int plane) const {
    return storage_->planes.at(plane).stride;
}
std::size_t Frame::size(int plane) const {
    return storage_->planes.at(plane).size;
}
std::uint32_t Frame::row_bytes(int plane) const {
    return storage_->row_bytes.at(plane);
}
std::uint32_t Frame::rows(int plane) const {
    return storage_->rows.at(plane);
}

// Null for an empty or wrapped frame, a plane the format lacks, or samples another Frame shares.
// The pointer is good for writing only until this frame is copied.
std::uint8_t* Frame::writable(int plane) {
    if (!storage_ || !storage_->owned || plane < 0 || plane >= storage_->count) return nullptr;
    // Acquire: whatever another holder read before letting go happens before these writes.
    if (storage_->refs.load(std::memory_order_acquire) != 1) return nullptr;
    return const_cast<std::uint8_t*>(storage_->planes[plane].data);
}

// A snapshot that other threads may change at once; it orders no reads or writes, so writable() is
// the test to use before writing.
long Frame::use_count() const {
    return storage_ ? storage_->refs.load(std::memory_order_relaxed) : 0;
}

}  // namespace tamsel_media

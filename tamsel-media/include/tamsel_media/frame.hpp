#pragma once

// A video picture in memory: planar 4:2:0, reference-counted, immutable once shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tamsel_media/result.hpp"

namespace tamsel_media {

enum class PixelFormat : std::uint8_t {
    // Three planes Y, U, V; video range (Y 16..235, U and V 16..240).
    i420,
    // Two planes: Y, then Cb and Cr interleaved (Cb first); full range (0..255). The pictures
    // the views draw.
    nv12,
};

class Frame {
  public:
    // The largest picture taken: 8K UHD, either way round.
    static constexpr std::uint32_t kMaxSide = 7680;
    static constexpr std::uint64_t kMaxPixels = 7680ull * 4320ull;

    struct Plane {
        const std::uint8_t* data = nullptr;
        // Bytes from `data` that may be read.
        std::size_t size = 0;
        // Bytes from the start of one row to the start of the next.
        std::uint32_t stride = 0;
    };

    // A new frame with planes of its own, strides without padding (Y: width; I420 U and V:
    // (width + 1) / 2; NV12 CbCr: twice that). The samples are unspecified until written.
    static Result<Frame> allocate(PixelFormat format, std::uint32_t width, std::uint32_t height);

    // A frame over planes that someone else owns; `keep` holds them for as long as any copy of
    // the frame lives. Refused unless every plane is there, each stride covers a row and each
    // plane holds stride × rows bytes.
    static Result<Frame> wrap(PixelFormat format, std::uint32_t width, std::uint32_t height,
                              std::span<const Plane> planes, std::shared_ptr<const void> keep);

    Frame(const Frame& other) noexcept;
    Frame(Frame&& other) noexcept;
    Frame& operator=(const Frame& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    ~Frame();

    // A moved-from frame may only be assigned to or destroyed.
    PixelFormat format() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    int plane_count() const;
    const std::uint8_t* data(int plane) const;
    std::uint32_t stride(int plane) const;
    std::size_t size(int plane) const;
    // Bytes of one row of samples, and the number of rows, of a plane.
    std::uint32_t row_bytes(int plane) const;
    std::uint32_t rows(int plane) const;

    // Writable samples of a plane, for the one who made the frame: only while the frame owns
    // its planes and no other copy of it exists; null otherwise.
    std::uint8_t* writable(int plane);

    // Whether `other` is a copy of this frame (the same planes).
    bool same_as(const Frame& other) const { return storage_ == other.storage_; }
    // Copies of this frame alive, this one included.
    long use_count() const;

    struct Storage;

  private:
    explicit Frame(Storage* storage) noexcept : storage_(storage) {}
    void release() noexcept;

    Storage* storage_;
};

}  // namespace tamsel_media

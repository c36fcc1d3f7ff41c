#include "tamsel_media/synthetic.hpp"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tamsel_media::synthetic {

struct SyntheticCamera::Stop {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

namespace {

constexpr const char* kThreadName = "tamsel-synthetic-camera";

void name_this_thread() {
    // Linux keeps 15 bytes of a thread's name.
    std::string name(kThreadName);
    name.resize(std::min<std::size_t>(name.size(), 15));
    ::pthread_setname_np(::pthread_self(), name.c_str());
}

void run(std::shared_ptr<SyntheticCamera::Stop> stop, std::shared_ptr<VideoSource> source,
         Frame frame, std::chrono::nanoseconds pause) {
    name_this_thread();
    const auto started = std::chrono::steady_clock::now();
    for (std::uint32_t counter = 0;; ++counter) {
        {
            std::lock_guard lock(stop->mutex);
            if (stop->stop) break;
        }
        // The one buffer is redrawn in place; only while the room or a view still holds the
        // last frame is a new one drawn, so that nobody sees a picture change under them.
        if (frame.writable(0) == nullptr) {
            auto fresh = Frame::allocate(PixelFormat::i420, frame.width(), frame.height());
            if (fresh) frame = std::move(fresh.value());
        }
        if (draw(frame, counter)) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - started);
            source->capture(VideoFrame{frame, elapsed.count(), 0});
        }
        std::unique_lock lock(stop->mutex);
        // A wake-up that is not the stop waits on for the rest of the pause.
        stop->wake.wait_for(lock, pause, [&] { return stop->stop; });
        if (stop->stop) break;
    }
}

}  // namespace

bool draw(Frame& frame, std::uint32_t counter) {
    if (frame.format() != PixelFormat::i420) return false;
    std::uint8_t* y = frame.writable(0);
    std::uint8_t* u = frame.writable(1);
    std::uint8_t* v = frame.writable(2);
    if (!y || !u || !v) return false;
    const std::uint32_t w = frame.width();
    const std::uint32_t h = frame.height();
    // The bar is cut at the right edge, and starts again at the left once its start wraps.
    const std::uint32_t bar_start = static_cast<std::uint32_t>((std::uint64_t{counter} * 6) % w);
    const std::uint32_t bar_end = std::min(w, bar_start + w / 12);
    // The gradient depends on x + y only: row y is the run of that table starting at y.
    const std::uint32_t diagonal = w + h;
    std::array<std::uint8_t, 2 * Frame::kMaxSide> gradient;
    for (std::uint32_t s = 0; s < diagonal; ++s) {
        gradient[s] = static_cast<std::uint8_t>(s * 120 / diagonal + 40);
    }
    for (std::uint32_t row = 0; row < h; ++row) {
        std::uint8_t* line = y + std::size_t{row} * frame.stride(0);
        std::memcpy(line, gradient.data() + row, w);
        std::memset(line + bar_start, 220, bar_end - bar_start);
    }
    // The whole of both chroma planes, the last column and row of an odd size included.
    for (std::uint32_t row = 0; row < frame.rows(1); ++row) {
        std::memset(u + std::size_t{row} * frame.stride(1), 140, frame.row_bytes(1));
        std::memset(v + std::size_t{row} * frame.stride(2), 105, frame.row_bytes(2));
    }
    return true;
}

SyntheticCamera& SyntheticCamera::operator=(SyntheticCamera&& other) noexcept {
    if (this != &other) {
        stop();
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

SyntheticCamera::~SyntheticCamera() {
    stop();
}

void SyntheticCamera::stop() {
    if (stop_) {
        {
            std::lock_guard lock(stop_->mutex);
            stop_->stop = true;
        }
        stop_->wake.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    stop_.reset();
}

Result<SyntheticCamera> start(std::shared_ptr<VideoSource> source, std::uint32_t width,
                              std::uint32_t height, std::chrono::nanoseconds pause) {
    auto frame = Frame::allocate(PixelFormat::i420, width, height);
    if (!frame) return failure(frame.error());
    auto stop = std::make_shared<SyntheticCamera::Stop>();
    std::thread thread;
    try {
        thread = std::thread(run, stop, std::move(source), std::move(frame.value()), pause);
    } catch (const std::exception&) {
        std::fputs("spawn synthetic camera\n", stderr);
        std::abort();
    }
    return SyntheticCamera(std::move(stop), std::move(thread));
}

}  // namespace tamsel_media::synthetic

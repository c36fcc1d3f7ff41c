#pragma once

// The capture pipelines' common part: GStreamer started once per process, and a pipeline that
// ends in an appsink handing out I420 frames, with its errors and its end reported as values.
// Private to the module: nothing here reaches a public header.

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tamsel_media/frame.hpp"
#include "tamsel_media/result.hpp"

namespace tamsel_media::gst {

// Starts GStreamer on first use; the error text when it cannot start. Each call also makes sure
// that no critical or warning of GLib's is fatal (never_fatal).
Outcome init();
void never_fatal();
// Once per process: memory of large blocks (pictures, encoders' buffers) goes back to the system
// when it is freed, instead of staying with the process after a huddle or a capture has ended.
void give_back_large_blocks();

// An error a pipeline reported, as its element posted it.
struct Failure {
    GQuark domain = 0;
    int code = 0;
    std::string message;  // for people: what went wrong
    std::string debug;    // for developers: the element's own detail, often the system's error
};

Failure failure_of(GstMessage* message);

// How a running pipeline ended: with an error, or at the end of its stream (none).
using End = std::optional<Failure>;

// A frame with its capture time, in microseconds on the monotonic clock since the start.
using OnFrame = std::function<void(const Frame& frame, std::int64_t stamp_us)>;

class Pipeline {
  public:
    // Takes `pipeline`, whose appsink is named "sink". `on_frame` runs on a streaming thread;
    // the stamps count from `started`.
    Pipeline(GstElement* pipeline, OnFrame on_frame,
             std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());
    // Stops the pipeline; once it returns, no frame and no end is reported any more.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Sets it playing; the error that refused the start, none when it started.
    std::optional<Failure> play();
    // Waits until the first frame has come or the pipeline has ended, at most `timeout`; the
    // end, if it came first.
    std::optional<End> wait_first(std::chrono::milliseconds timeout);
    // From now on the end is reported to `on_end`, on whatever thread sees it; an end that has
    // come already is reported at once.
    void report_end(std::function<void(const End&)> on_end);

    GstElement* element() const { return pipeline_; }
    std::chrono::steady_clock::time_point started() const { return started_; }

    struct State;

  private:
    GstElement* pipeline_;
    std::shared_ptr<State> state_;
    std::chrono::steady_clock::time_point started_;
};

// A pipeline from a description in GStreamer's launch syntax; the parser's error otherwise.
Result<GstElement*> parse(const std::string& description);

// Owns one reference of a GObject.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* taken) : p(taken) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        std::swap(p, other.p);
        return *this;
    }
    ~Ref() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

}  // namespace tamsel_media::gst

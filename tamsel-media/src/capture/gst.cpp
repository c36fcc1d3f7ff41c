/*
 * Runs a GStreamer pipeline and turns its callbacks into plain values. Pictures reach on_sample()
 * on a streaming thread, are mapped without copying, stamped and passed to the frame handler;
 * errors and the end of the stream reach on_bus() and are kept as one End. Both callbacks share a
 * State with the Pipeline, whose mutex and condition variable let play(), wait_first() and
 * report_end() see what the other threads saw. init() has to succeed before parse() or a Pipeline
 * is used.
 */
#include "capture/gst.hpp"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <malloc.h>

#include <array>
#include <mutex>

namespace tamsel_media::gst {

// The mask keeps GLib's own fatal set, so a g_error() still aborts. init() calls this each time,
// which puts the mask back if something changed it in between.
void never_fatal() {
    // A GStreamer critical is a fault of one pipeline, which its failure path reports; it never
    // ends the program, whatever G_DEBUG asks of GLib.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
}

void give_back_large_blocks() {
    // Fixing the threshold keeps the allocator from raising it after the first large block is
    // freed, from when on every picture would come from the heap and stay there.
    static std::once_flag once;
    // Blocks from 131072 bytes up are mapped on their own and unmapped when freed. An I420 picture
    // of 1280 × 720 takes 1382400 bytes, well above that.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
}

Outcome init() {
    never_fatal();
    give_back_large_blocks();
    // The static runs the start once, even with several threads calling. A failure is remembered
    // and returned by every later call without another try.
    static const std::string error = [] {
        GError* err = nullptr;
        if (gst_init_check(nullptr, nullptr, &err)) return std::string();
        std::string text = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return "media framework unavailable: " + text;
    }();
    if (!error.empty()) return failure(error);
    return done();
}

// Takes only an error message, the one kind gst_message_parse_error accepts. The error and the
// detail are copies made for the caller and are freed here; a missing one leaves its fields as
// they were.
Failure failure_of(GstMessage* message) {
    Failure out;
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    if (err) {
        out.domain = err->domain;
        out.code = err->code;
        out.message = err->message ? err->message : "";
        g_error_free(err);
    }
    if (debug) {
        out.debug = debug;
        g_free(debug);
    }
    return out;
}

// Held by the Pipeline and by both callbacks. The mutex guards on_end, end, first and stopping;
// on_frame, pipeline and started_ns are set before the callbacks are installed and then only read,
// so they need no lock.
struct Pipeline::State {
    std::mutex mutex;
    std::condition_variable changed;
    OnFrame on_frame;
    std::function<void(const End&)> on_end;
    std::optional<End> end;
    bool first = false;
    bool stopping = false;
    std::int64_t started_ns = 0;
    GstElement* pipeline = nullptr;
    // Streaming thread only: the picture layout of the caps seen last.
    GstCaps* caps = nullptr;
    GstVideoInfo info{};

    // Records how the pipeline ended. The first end wins: an end of stream after an error changes
    // nothing, and neither counts once stopping is set.
    void ended(End how) {
        std::function<void(const End&)> report;
        {
            std::lock_guard lock(mutex);
            if (stopping || end) return;
            end = how;
            report = on_end;
        }
        changed.notify_all();
        // Called without the mutex, so the handler may use the Pipeline's methods that lock it.
        if (report) report(how);
    }
};

namespace {

using Shared = std::shared_ptr<Pipeline::State>;

// Drops the one reference a callback held; GStreamer calls it when that callback is replaced.
void release_state(gpointer data) {
    delete static_cast<Shared*>(data);
}

// Runs at once on the thread that posts the message, so an end is known without a main loop.
GstBusSyncReply on_bus(GstBus*, GstMessage* message, gpointer data) {
    auto& state = *static_cast<Shared*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
            state->ended(failure_of(message));
            break;
        case GST_MESSAGE_EOS:
            state->ended(std::nullopt);
            break;
        default:
            break;
    }
    // Nobody reads the bus: every message is taken here, so none piles up. A dropped message
    // is the handler's to free; one left would hold its source and the pipeline for good.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Holds the sample, mapped, for as long as a copy of its frame lives.
struct Mapped {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;
    ~Mapped() {
        // Unmapped before the sample is released, because the mapping points into its buffer.
        if (mapped) gst_video_frame_unmap(&frame);
        if (sample) gst_sample_unref(sample);
    }
};

// Microseconds from the start to the picture. With base time 5000 ms, running time 40 ms and a
// start at 4990 ms the result is 50000. A picture without a usable timestamp gets its time of
// arrival, and one from before the start gets 0.
std::int64_t stamp_of(Pipeline::State& state, GstSample* sample, GstBuffer* buffer) {
    std::int64_t at_ns = 0;
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime running = GST_CLOCK_TIME_IS_VALID(pts) && segment
                                     ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts)
                                     : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(running)) {
        // The pipeline runs on the system's monotonic clock, the one steady_clock reads.
        at_ns = static_cast<std::int64_t>(gst_element_get_base_time(state.pipeline) + running);
    } else {
        at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
    }
    const std::int64_t since = at_ns - state.started_ns;
    return since < 0 ? 0 : since / 1000;
}

// Every path returns GST_FLOW_OK: a picture that cannot be read is skipped and the stream goes on.
GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
    auto& state = *static_cast<Shared*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    auto mapped = std::make_shared<Mapped>();
    // Owned from here on, so the early returns below release the sample.
    mapped->sample = sample;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer) return GST_FLOW_OK;
    // Comparing addresses is enough because State holds a reference to the last caps: their
    // address cannot be reused for others. The info is therefore parsed once per format, not per
    // picture.
    if (caps != state->caps) {
        // A format change mid-stream comes with new caps.
        if (!gst_video_info_from_caps(&state->info, caps)) return GST_FLOW_OK;
        gst_caps_replace(&state->caps, caps);
    }
    if (GST_VIDEO_INFO_FORMAT(&state->info) != GST_VIDEO_FORMAT_I420) return GST_FLOW_OK;
    if (!gst_video_frame_map(&mapped->frame, &state->info, buffer, GST_MAP_READ))
        return GST_FLOW_OK;
    mapped->mapped = true;
    const auto width = static_cast<std::uint32_t>(GST_VIDEO_FRAME_WIDTH(&mapped->frame));
    const auto height = static_cast<std::uint32_t>(GST_VIDEO_FRAME_HEIGHT(&mapped->frame));
    std::array<Frame::Plane, 3> planes;
    for (int i = 0; i < 3; ++i) {
        const auto stride =
            static_cast<std::uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, i));
        // Chroma planes have half the rows, rounded up: a height of 721 gives 361.
        const std::uint32_t rows = i == 0 ? height : (height + 1) / 2;
        planes[i] = Frame::Plane{
            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, i)),
            std::size_t{stride} * rows, stride};
    }
    const std::int64_t stamp = stamp_of(*state, sample, buffer);
    auto frame = Frame::wrap(PixelFormat::i420, width, height, planes, mapped);
    // Leaves the mapping to the frame and its copies.
    mapped.reset();
    if (!frame) return GST_FLOW_OK;
    {
        std::lock_guard lock(state->mutex);
        // Once the destructor has set this, no further picture is handed out.
        if (state->stopping) return GST_FLOW_OK;
        state->first = true;
    }
    state->changed.notify_all();
    // Runs unlocked, so a slow handler does not block wait_first() or an end being recorded.
    state->on_frame(*frame, stamp);
    return GST_FLOW_OK;
}

}  // namespace

// Takes over one reference to the pipeline, which the destructor drops.
Pipeline::Pipeline(GstElement* pipeline, OnFrame on_frame,
                   std::chrono::steady_clock::time_point started)
    : pipeline_(pipeline), state_(std::make_shared<State>()), started_(started) {
    state_->on_frame = std::move(on_frame);
    state_->pipeline = pipeline_;
    state_->started_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started_.time_since_epoch()).count();
    // Fixes the system clock, so that no element provides another one and stamp_of() can compare
    // pipeline time with steady_clock. Only a GstPipeline takes a clock this way.
    if (GST_IS_PIPELINE(pipeline_)) {
        GstClock* clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
        gst_object_unref(clock);
    }
    GstBus* bus = gst_element_get_bus(pipeline_);
    // The bus gets a reference to State of its own, freed by release_state.
    gst_bus_set_sync_handler(bus, on_bus, new Shared(state_), release_state);
    gst_object_unref(bus);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    // Without an appsink of this name no frame is ever reported, though errors and the end still
    // are.
    if (sink) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new Shared(state_),
                                   release_state);
        // Frames are taken as they come; a slow taker drops the older ones.
        g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
        gst_object_unref(sink);
    }
}

Pipeline::~Pipeline() {
    {
        std::lock_guard lock(state_->mutex);
        // Set before the state change, so that errors and frames caused by stopping are not
        // reported.
        state_->stopping = true;
    }
    // Joins the streaming threads: no callback runs after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    if (sink) {
        GstAppSinkCallbacks none{};
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &none, nullptr, nullptr);
        gst_object_unref(sink);
    }
    // No lock is needed, as the streaming threads that use the caps have stopped.
    gst_caps_replace(&state_->caps, nullptr);
    gst_object_unref(pipeline_);
}

// Only an immediate refusal is returned. Starting may go on in the background, and an error from
// then shows up in wait_first() or report_end().
std::optional<Failure> Pipeline::play() {
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
        return std::nullopt;
    std::optional<End> end;
    {
        std::lock_guard lock(state_->mutex);
        end = state_->end;
    }
    // The element's own error is more telling than the general text, and on_bus() has already
    // stored it if it was posted during the state change.
    if (end && *end) return **end;
    Failure refused;
    refused.message = "the pipeline did not start";
    return refused;
}

std::optional<End> Pipeline::wait_first(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return state_->first || state_->end; });
    // A frame outweighs an end: when both have come the result is none, and the end is left for
    // report_end().
    if (state_->first) return std::nullopt;
    return state_->end;
}

void Pipeline::report_end(std::function<void(const End&)> on_end) {
    std::optional<End> already;
    {
        std::lock_guard lock(state_->mutex);
        // The handler is stored and the end read under one lock, so an end is reported either here
        // or by State::ended(), never by both and never lost.
        state_->on_end = on_end;
        already = state_->end;
    }
    if (already && on_end) on_end(*already);
}

Result<GstElement*> parse(const std::string& description) {
    GError* err = nullptr;
    GstElement* element = gst_parse_launch(description.c_str(), &err);
    if (err) {
        std::string text = err->message ? err->message : "invalid pipeline";
        g_error_free(err);
        // The parser can return an element together with an error; such a partial pipeline is
        // given up.
        if (element) gst_object_unref(element);
        return failure(text);
    }
    if (!element) return failure("invalid pipeline");
    // The parser hands out a floating reference.
    return GST_ELEMENT(gst_object_ref_sink(element));
}

}  // namespace tamsel_media::gst

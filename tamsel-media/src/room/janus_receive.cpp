/*
 * Turns the pads of received tracks into playable sound and video frames. on_pad() hands each
 * source pad to route(), which reads its mid and codec, adds a probe that notes when media
 * arrives, and links the pad to a decoding branch. Sound ends in the pipeline's playout; pictures
 * end in on_sample(), which pushes them to the stream that receive() registered under the same
 * mid. mutex_ guards the maps shared between GStreamer's threads and the callers.
 */
#include "janus_gst.hpp"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "tamsel_core/log.hpp"

namespace tamsel_media::room::janus {

namespace {

// A received video frame, mapped for as long as any copy of its `Frame` lives.
struct Mapped {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;
    // Unmaps before the unref, because the mapping points into the buffer that the sample holds.
    // `mapped` stays false when mapping failed, and then only the sample is released.
    ~Mapped() {
        if (mapped) gst_video_frame_unmap(&frame);
        if (sample) gst_sample_unref(sample);
    }
};

}  // namespace

// on_sample() looks the stream up for each frame, so this may be called before or after the pad
// appears. A frame already being handled can still reach the stream that was just replaced or
// removed.
void GstPeer::receive(std::string mid, std::shared_ptr<VideoStream> stream) {
    std::lock_guard lock(mutex_);
    if (stream)
        streams_[mid] = std::move(stream);
    else
        streams_.erase(mid);
}

std::optional<std::chrono::steady_clock::time_point> GstPeer::heard(const std::string& mid) const {
    std::shared_ptr<Heard> at;
    {
        std::lock_guard lock(mutex_);
        const auto found = heard_.find(mid);
        if (found == heard_.end()) return std::nullopt;
        at = found->second;
    }
    // Read outside the lock: the copied pointer keeps the counter alive. Zero is the value route()
    // starts with, meaning that the pad exists but nothing has come yet.
    const std::int64_t ns = at->load(std::memory_order_relaxed);
    if (ns == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// Runs on the streaming thread for each buffer or buffer list, hence an atomic store instead of
// the lock. Relaxed order is enough, as no other data depends on the time. The clock must be the
// one heard() converts back to.
GstPadProbeReturn GstPeer::on_media(GstPad*, GstPadProbeInfo*, gpointer data) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    (*static_cast<std::shared_ptr<Heard>*>(data))
        ->store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void GstPeer::on_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    self->route(pad);
}

void GstPeer::route(GstPad* pad) {
    std::string mid;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        gchar* m = nullptr;
        g_object_get(transceiver, "mid", &m, nullptr);
        mid = m ? m : "";
        g_free(m);
        gst_object_unref(transceiver);
    }
    // A pad that has not negotiated yet has no current caps; the query then gives what it can
    // carry.
    GstCaps* c = gst_pad_get_current_caps(pad);
    if (!c) c = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = c ? gst_caps_get_structure(c, 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const char* name = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    // Copied into strings here, since `media` and `name` point into the caps that are released
    // below.
    const std::string kind = media ? media : "";
    const std::string codec = name ? name : "";
    if (c) gst_caps_unref(c);
    tamsel_core::log::debug(kTarget, "a received track",
                            {{"mid", mid}, {"media", kind}, {"codec", codec}});
    {
        auto heard = std::make_shared<Heard>(0);
        {
            std::lock_guard lock(mutex_);
            heard_[mid] = heard;
        }
        // The probe owns a shared_ptr of its own, deleted when the probe goes, so the counter
        // outlives a replacement of the map entry.
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &GstPeer::on_media, new std::shared_ptr<Heard>(std::move(heard)),
                          [](gpointer d) { delete static_cast<std::shared_ptr<Heard>*>(d); });
    }

    GstBin* bin = pipeline_->bin();
    GstElement* first = nullptr;
    if (kind == "video" && g_ascii_strcasecmp(codec.c_str(), "VP8") == 0) {
        first = build_video_receiver(bin, mid);
    } else if (kind == "audio" && g_ascii_strcasecmp(codec.c_str(), "OPUS") == 0) {
        first = build_audio_receiver(bin);
    }
    // Other codecs, and branches that could not be built, end in a sink that discards them. Left
    // unlinked, the pad would answer its buffers with a not-linked error.
    if (!first) {
        GstElement* sink = make("fakesink");
        if (!sink) return;
        gst_bin_add(bin, sink);
        first = sink;
    }
    GstPad* sinkpad = gst_element_get_static_pad(first, "sink");
    if (gst_pad_link(pad, sinkpad) != GST_PAD_LINK_OK)
        tamsel_core::log::warn(kTarget, "linking a received track failed", {{"mid", mid}});
    gst_object_unref(sinkpad);
    // Locked only now, because the builders above take the same mutex themselves.
    std::lock_guard lock(mutex_);
    sync(bin);
}

// Builds the branch and returns its head, the queue, for route() to link. The queue gives decoding
// a thread of its own. Without a playout pad the decoded sound is discarded.
GstElement* GstPeer::build_audio_receiver(GstBin* bin) {
    GstElement* queue = make("queue");
    GstElement* last = nullptr;
    {
        std::lock_guard lock(mutex_);
        last =
            link_all(bin, {queue, make("rtpopusdepay"), make("opusdec"), make("audioconvert"),
                           make("audioresample"), capsfilter("audio/x-raw,rate=48000,channels=1")});
    }
    if (!last) return nullptr;
    if (GstPad* mix = pipeline_->playout_pad()) {
        GstPad* src = gst_element_get_static_pad(last, "src");
        gst_pad_link(src, mix);
        gst_object_unref(src);
        gst_object_unref(mix);
    } else {
        GstElement* sink = make("fakesink");
        std::lock_guard lock(mutex_);
        add(bin, sink);
        gst_element_link(last, sink);
    }
    return queue;
}

GstElement* GstPeer::build_video_receiver(GstBin* bin, const std::string& mid) {
    GstElement* queue = make("queue");
    GstElement* appsink = make("appsink");
    if (!appsink) return nullptr;
    // For live pictures: frames are handed over on arrival instead of waiting for the clock, and
    // when the reader is slow the older frame gives way to the newest.
    g_object_set(appsink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    {
        std::lock_guard lock(mutex_);
        if (!link_all(bin, {queue, make("rtpvp8depay"), make("vp8dec"), make("videoconvert"),
                            capsfilter("video/x-raw,format=I420"), appsink}))
            return nullptr;
    }
    // Holds the peer weakly, so the callback neither keeps it alive nor touches it after its end.
    // The sink frees the hook together with its callbacks.
    auto* hook = new Hook{weak_from_this(), mid};
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstPeer::on_sample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, hook,
                               [](gpointer d) { delete static_cast<Hook*>(d); });
    return queue;
}

// Returns GST_FLOW_OK even for a frame it can't use, so that one bad picture doesn't stop the
// branch.
GstFlowReturn GstPeer::on_sample(GstAppSink* sink, gpointer data) {
    auto* hook = static_cast<Hook*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    auto self = hook->peer.lock();
    std::shared_ptr<VideoStream> stream;
    if (self) {
        std::lock_guard lock(self->mutex_);
        auto found = self->streams_.find(hook->mid);
        if (found != self->streams_.end()) stream = found->second;
    }
    if (!stream) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstVideoInfo info;
    GstCaps* c = gst_sample_get_caps(sample);
    auto mapped = std::make_shared<Mapped>();
    // From here on `mapped` owns the sample, and the early returns below release it through the
    // destructor.
    mapped->sample = sample;
    if (!c || !gst_video_info_from_caps(&info, c) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        return GST_FLOW_OK;
    }
    mapped->mapped = true;
    Frame::Plane planes[3];
    // Sizes follow GStreamer's stride, which may exceed the width. A 640x480 picture with unpadded
    // rows gives 640 * 480 = 307200 bytes for the first plane and 320 * 240 = 76800 for each of
    // the other two.
    for (int p = 0; p < 3; ++p) {
        const auto stride =
            static_cast<std::uint32_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, p));
        const std::uint32_t rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped->frame, p);
        planes[p] = Frame::Plane{
            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, p)),
            static_cast<std::size_t>(stride) * rows, stride};
    }
    auto frame = Frame::wrap(PixelFormat::i420, GST_VIDEO_INFO_WIDTH(&info),
                             GST_VIDEO_INFO_HEIGHT(&info), planes, mapped);
    if (!frame) return GST_FLOW_OK;
    const GstBuffer* buffer = gst_sample_get_buffer(sample);
    // Nanoseconds to microseconds: 40000000 becomes 40000.
    const std::int64_t pts = GST_BUFFER_PTS_IS_VALID(buffer)
                                 ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000)
                                 : 1;
    stream->push(VideoFrame{std::move(*frame), pts, 0});
    return GST_FLOW_OK;
}

}  // namespace tamsel_media::room::janus

/*
 * Builds the sending half of a WebRTC peer on GStreamer: each microphone, camera or screen track
 * becomes a chain of elements ending in an RTP payloader, linked to a requested pad of the WebRTC
 * element. A track is known by its slot, the index into the sender list; a stopped slot is taken
 * again by a later track of the same kind. While a chain is built, its elements gather in two
 * shared lists: one starts them once everything is linked, the other lets a later pipeline error
 * be traced to its slot. Video frames are pushed in from a source callback, while audio is pulled
 * from a live source and measured on its way to the encoder.
 */
#include "janus_gst.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "tamsel_core/log.hpp"

namespace tamsel_media::room::janus {

namespace {

// The payload types are also written out in the caps strings of add_track; both places have to
// change together, or payloader and transceiver disagree.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;
constexpr unsigned kCameraBitrate = 1'500'000;
constexpr int kCameraSpeed = 16;
constexpr unsigned kScreenBitrate = 3'000'000;
// Serves twice: as the ceiling of the rate limiter and as the rate from which the feeder works out
// each picture's duration.
constexpr int kScreenFramerate = 15;

// Feeds a video source's frames into an appsrc, copying them into buffers of its caps. At a
// frame rate, the caps say it and every buffer lasts a frame: the rate limiter behind a screen
// needs a duration on each picture, and a screen's pictures come at uneven times.
class Feeder {
  public:
    // Takes its own reference to the appsrc, so a frame that arrives while the pipeline is being
    // taken down still has a live element to go to.
    Feeder(GstElement* appsrc, int rate)
        : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), rate_(rate) {}
    ~Feeder() { gst_object_unref(appsrc_); }

    // The lock covers the whole push, so frames from different threads can't mix one frame's
    // layout with another's pixels. The caps are rebuilt only when format or size changes; format_
    // starts as unknown, so the first frame sets them.
    void push(const VideoFrame& frame) {
        const Frame& f = frame.buffer;
        const GstVideoFormat format =
            f.format() == PixelFormat::nv12 ? GST_VIDEO_FORMAT_NV12 : GST_VIDEO_FORMAT_I420;
        std::lock_guard lock(mutex_);
        if (format != format_ || f.width() != width_ || f.height() != height_) {
            gst_video_info_set_format(&info_, format, f.width(), f.height());
            // The pictures the views draw are full range; I420 frames are video range.
            if (format == GST_VIDEO_FORMAT_NV12)
                info_.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
            if (rate_ > 0) {
                info_.fps_n = rate_;
                info_.fps_d = 1;
            }
            GstCaps* c = gst_video_info_to_caps(&info_);
            gst_app_src_set_caps(GST_APP_SRC(appsrc_), c);
            gst_caps_unref(c);
            format_ = format;
            width_ = f.width();
            height_ = f.height();
        }
        // The size comes from info_, which by now describes this very frame, padding included.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info_.size, nullptr);
        GstVideoFrame out;
        if (!gst_video_frame_map(&out, &info_, buffer, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return;
        }
        // Row by row, because the source's stride and GStreamer's may differ. With rows of 642
        // bytes going to a stride of 644, 642 are copied and the next row starts 644 further on.
        // The smaller of the two bounds the copy, so a row can't run over into the next.
        for (int p = 0; p < f.plane_count(); ++p) {
            auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p));
            const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, p);
            const std::uint32_t bytes = std::min<std::uint32_t>(f.row_bytes(p), dst_stride);
            for (std::uint32_t row = 0; row < f.rows(p); ++row)
                std::memcpy(dst + row * dst_stride, f.data(p) + row * f.stride(p), bytes);
        }
        gst_video_frame_unmap(&out);
        // At 15 frames a second this is 66,666,666 ns.
        if (rate_ > 0) GST_BUFFER_DURATION(buffer) = GST_SECOND / rate_;
        // The push takes ownership of the buffer whatever it returns, so there is no unref after
        // it.
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
        // Logged once per feeder: a stopped pipeline would refuse each frame that follows. A newly
        // attached feeder may log again.
        if (flow != GST_FLOW_OK && !warned_) {
            warned_ = true;
            tamsel_core::log::debug(kTarget, "a local video frame was refused",
                                    {{"flow", gst_flow_get_name(flow)}});
        }
    }

  private:
    GstElement* appsrc_;
    const int rate_;  // frames a second; 0 for none
    std::mutex mutex_;
    GstVideoInfo info_{};
    GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool warned_ = false;
};

// The microphone source from its description; the system's own when there is none.
GstElement* microphone(const std::string& description) {
    if (description.empty()) return make("autoaudiosrc");
    GError* err = nullptr;
    GstElement* e = gst_parse_launch(description.c_str(), &err);
    // The parser can report an error and still hand back a partly built element, so both have to
    // be released.
    if (err) {
        tamsel_core::log::warn(kTarget, "a media element is missing", {{"err", err->message}});
        g_error_free(err);
        if (e) gst_object_unref(e);
        return nullptr;
    }
    return e;
}

}  // namespace

// Returns the slot the other calls take, or -1 when the chain can't be built or no pad is given.
// Slots stay valid because senders are only appended here, and a reused one keeps its index, SSRC
// and elements.
int GstPeer::add_track(SendKind kind, std::shared_ptr<VideoSource> video) {
    std::lock_guard lock(mutex_);
    const bool audio = kind == SendKind::microphone;
    for (std::size_t i = 0; i < senders_.size(); ++i) {
        auto& s = senders_[i];
        // A broken sender is passed over even when inactive: its elements have failed, so the new
        // track needs a fresh chain.
        if (s.active || s.broken || s.kind != kind) continue;
        // A stopped transceiver of the same kind takes the new track.
        if (s.video) s.video->attach(nullptr);
        s.video = std::move(video);
        attach(s);
        s.active = true;
        set_direction(s);
        return static_cast<int>(i);
    }
    Sender s;
    s.kind = kind;
    // The upper bound is exclusive and the lower is 1, so the SSRC is never 0.
    s.ssrc = g_random_int_range(1, G_MAXINT32);
    GstBin* bin = pipeline_->bin();
    GstElement* last = nullptr;
    // add() appends each element to chain_; starting empty makes the list hold this track's
    // elements alone, which sender_error relies on.
    chain_.clear();
    if (audio) {
        last = build_microphone(bin, s);
    } else {
        s.video = std::move(video);
        last = build_video(bin, s, kind == SendKind::screen);
    }
    s.elements = std::exchange(chain_, {});
    if (!last) return -1;
    // The extension as the payloader puts it in its caps (direction, URI, attributes),
    // or the two would not agree.
    // The SSRC is fixed before the first frame, so that the offer names it: the media
    // server tells the bundled streams apart by it.
    const std::string ssrc = ",ssrc=(uint)" + std::to_string(s.ssrc);
    GstCaps* rtp = caps((audio ? "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
                                 "clock-rate=48000,encoding-params=(string)2,"
                                 "extmap-1=(string)<\"\",\"urn:ietf:params:rtp-hdrext:"
                                 "ssrc-audio-level\",\"vad=on\">" +
                                     ssrc
                               : "application/x-rtp,media=video,encoding-name=VP8,payload=96,"
                                 "clock-rate=90000,rtcp-fb-nack-pli=(boolean)true,"
                                 "rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true" +
                                     ssrc)
                            .c_str());
    // Requesting the pad is what makes the WebRTC element create a transceiver, and the caps
    // passed along tell it the kind of media.
    GstPadTemplate* templ =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
    GstPad* pad = gst_element_request_pad(webrtc_, templ, nullptr, rtp);
    if (!pad) {
        gst_caps_unref(rtp);
        return -1;
    }
    g_object_get(pad, "transceiver", &s.transceiver, nullptr);
    if (s.transceiver) {
        // The same caps serve as codec preferences, so the offer lists this one codec with the
        // payload type the payloader stamps on its packets.
        g_object_set(s.transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "codec-preferences", rtp, nullptr);
    }
    gst_caps_unref(rtp);
    GstPad* src = gst_element_get_static_pad(last, "src");
    const bool linked = gst_pad_link(src, pad) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    gst_object_unref(pad);
    if (!linked) tamsel_core::log::warn(kTarget, "linking a local track failed", {});
    // The elements start only after the chain is linked to the WebRTC element; a live source
    // started earlier would push into an unlinked pad and stop with an error.
    sync(bin);
    // Frames may arrive from here on. Moving the sender into the list afterwards does no harm, as
    // the feeder holds the appsrc and not the sender. A microphone has no video source, so nothing
    // happens for it.
    attach(s);
    senders_.push_back(std::move(s));
    return static_cast<int>(senders_.size() - 1);
}

// A slot out of range, such as the -1 of a failed add_track, is ignored. Stopping detaches the
// video source so that no more frames are copied; a source is attached again through add_track,
// not here.
void GstPeer::set_active(int slot, bool active) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= senders_.size()) return;
    auto& s = senders_[slot];
    s.active = active;
    if (!active && s.video) s.video->attach(nullptr);
    set_direction(s);
}

void GstPeer::set_muted(int slot, bool muted) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= senders_.size()) return;
    // Only a microphone chain sets a volume element, so muting a video slot does nothing. Buffers
    // go on flowing while muted, but as silence, which on_level reports as 127.
    if (auto* v = senders_[slot].volume) g_object_set(v, "mute", muted ? TRUE : FALSE, nullptr);
}

std::string GstPeer::mid(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= senders_.size()) return {};
    auto* t = senders_[slot].transceiver;
    if (!t) return {};
    gchar* mid = nullptr;
    g_object_get(t, "mid", &mid, nullptr);
    std::string out = mid ? mid : "";
    g_free(mid);
    if (!out.empty()) return out;
    // Until the description is applied, the offer names it beside the track's SSRC.
    std::lock_guard lock(mutex_);
    return mid_in(local_sdp_, senders_[slot].ssrc);
}

void GstPeer::sync(GstBin* bin) {
    (void)bin;
    // Elements were added from source to sink, so going backwards starts the receiving side first
    // and each element finds its downstream neighbour ready.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    pending_.clear();
}

GstElement* GstPeer::add(GstBin* bin, GstElement* e) {
    if (!e) return nullptr;
    // The bin takes over the new element's floating reference; the pointers kept in the two lists
    // are borrowed from it.
    gst_bin_add(bin, e);
    pending_.push_back(e);
    chain_.push_back(e);
    return e;
}

// Returns whether the error belongs to a local track, so the caller can treat it as one lost track
// and not a failure of the whole peer. Repeated errors of a broken chain also return true, without
// a second report.
bool GstPeer::sender_error(GstObject* source, const std::string& error) {
    int slot = -1;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < senders_.size() && slot < 0; ++i) {
            auto& s = senders_[i];
            // The element itself, or one inside it (a source bin's own child).
            for (GstObject* o = source; o && slot < 0; o = GST_OBJECT_PARENT(o)) {
                if (std::find(s.elements.begin(), s.elements.end(), GST_ELEMENT_CAST(o)) ==
                    s.elements.end())
                    continue;
                slot = static_cast<int>(i);
                // Once: a failing chain may go on posting errors.
                if (s.broken) return true;
                s.broken = true;
            }
        }
    }
    if (slot < 0) return false;
    // Called after the lock is released, so the handler may call add_track, which takes the same
    // mutex.
    if (events_.track_failed) events_.track_failed(slot, error);
    return true;
}

// Returns the last element, whose source pad add_track links onward, or null at the first missing
// element or refused link.
GstElement* GstPeer::link_all(GstBin* bin, std::initializer_list<GstElement*> elements) {
    GstElement* previous = nullptr;
    for (GstElement* e : elements) {
        if (!e) return nullptr;
        add(bin, e);
        if (previous && !gst_element_link(previous, e)) return nullptr;
        previous = e;
    }
    return previous;
}

GstElement* GstPeer::build_microphone(GstBin* bin, Sender& s) {
    const bool test = pipeline_->setup().test_audio;
    GstElement* source = test ? make("audiotestsrc") : microphone(pipeline_->setup().microphone);
    if (source && test) g_object_set(source, "is-live", TRUE, "volume", 0.3, nullptr);
    GstElement* dsp = make("webrtcdsp");
    if (dsp) {
        // Names the echo probe on the playback side, whose signal the processor subtracts from the
        // microphone.
        g_object_set(dsp, "probe", pipeline_->probe_name().c_str(), nullptr);
        // Not each build of the plugin has this property, and setting an unknown one makes GObject
        // complain.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(dsp), "voice-detection"))
            g_object_set(dsp, "voice-detection", TRUE, nullptr);
    }
    s.volume = make("volume");
    GstElement* encoder = make("opusenc");
    GstElement* pay = make("rtpopuspay");
    if (pay) g_object_set(pay, "pt", kOpusPayload, "ssrc", s.ssrc, nullptr);
    // The processor is given 48 kHz mono. The volume element sits behind it, so muting doesn't
    // disturb what the processor hears, and the S16LE filter after the volume fixes the sample
    // format that the probe on its source pad reads.
    GstElement* last = link_all(
        bin, {source, make("audioconvert"), make("audioresample"),
              capsfilter("audio/x-raw,rate=48000,channels=1"), dsp, make("audioconvert"), s.volume,
              capsfilter("audio/x-raw,format=S16LE"), encoder, pay, make("queue")});
    if (last) {
        GstPad* levelled = gst_element_get_static_pad(s.volume, "src");
        // The pad owns the Speech object and deletes it through the last argument when the probe
        // goes away.
        gst_pad_add_probe(levelled, GST_PAD_PROBE_TYPE_BUFFER, &GstPeer::on_level, new Speech{},
                          [](gpointer d) { delete static_cast<Speech*>(d); });
        gst_object_unref(levelled);
    }
    return last;
}

GstPadProbeReturn GstPeer::on_level(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* speech = static_cast<Speech*>(data);
    // Adding or changing metadata needs a buffer nobody else holds. This may return a copy and
    // drop the old one, so the probe info must be given the new pointer.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstAudioLevelMeta* meta = gst_buffer_get_audio_level_meta(buffer);
    // Remembered for buffers that carry no metadata of their own; they get the last known voice
    // flag.
    if (meta) speech->voice = meta->voice_activity;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    const std::size_t count = map.size / sizeof(std::int16_t);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t sample;
        // Copied out because the mapped bytes are not promised to be aligned for 16-bit reads.
        std::memcpy(&sample, map.data + i * sizeof sample, sizeof sample);
        sum += double(sample) * double(sample);
    }
    gst_buffer_unmap(buffer, &map);
    // -dBov, 0 the loudest and 127 silence.
    const double rms = count ? std::sqrt(sum / double(count)) / 32768.0 : 0;
    const double dbov = rms > 0 ? -20 * std::log10(rms) : 127;
    const auto level = static_cast<guint8>(std::clamp(dbov, 0.0, 127.0));
    if (meta)
        meta->level = level;
    else
        gst_buffer_add_audio_level_meta(buffer, level, speech->voice);
    return GST_PAD_PROBE_OK;
}

GstElement* GstPeer::build_video(GstBin* bin, Sender& s, bool screen) {
    s.appsrc = make("appsrc");
    if (s.appsrc) {
        // At most two pictures wait. Where the property exists, a full queue drops the oldest one,
        // so a slow encoder costs frames and doesn't build up delay.
        g_object_set(s.appsrc, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
                     "max-buffers", guint64{2}, nullptr);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(s.appsrc), "leaky-type"))
            gst_util_set_object_arg(G_OBJECT(s.appsrc), "leaky-type", "downstream");
    }
    GstElement* rate = nullptr;
    if (screen) {
        rate = make("videorate");
        // Dropping only: a still screen is not filled up with repeated pictures.
        if (rate) g_object_set(rate, "max-rate", kScreenFramerate, "drop-only", TRUE, nullptr);
    }
    GstElement* encoder = make("vp8enc");
    // A key frame comes at the latest after 90 frames, which is 6 seconds for a screen at its full
    // 15 a second.
    if (encoder) {
        // Realtime, and for the camera libvpx's fastest speed: 720p costs it about 2 ms of one
        // core a frame where speed 8 took about 5. One thread: the encoder's worker threads
        // wait for each other spinning, which took several times the processor time of
        // encoding alone at 30 frames a second. Screens keep speed 8 for their text, at
        // most 15 frames a second.
        g_object_set(encoder, "deadline", gint64{1}, "cpu-used", screen ? 8 : kCameraSpeed,
                     "threads", 1, "target-bitrate", screen ? kScreenBitrate : kCameraBitrate,
                     "keyframe-max-dist", 90, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
    }
    GstElement* pay = make("rtpvp8pay");
    if (pay) {
        g_object_set(pay, "pt", kVp8Payload, "ssrc", s.ssrc, nullptr);
        gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
    }
    // Two separate lists, because link_all treats a null element as a failure and a camera has no
    // rate limiter. For a screen the limiter stands ahead of conversion to I420 and encoding, so
    // dropped pictures cost neither.
    if (screen) {
        return link_all(bin, {s.appsrc, make("queue"), make("videoconvert"), rate,
                              capsfilter("video/x-raw,format=I420"), encoder, pay, make("queue")});
    }
    return link_all(bin, {s.appsrc, make("queue"), make("videoconvert"),
                          capsfilter("video/x-raw,format=I420"), encoder, pay, make("queue")});
}

void GstPeer::attach(Sender& s) {
    if (!s.video || !s.appsrc) return;
    // The callback shares ownership of the feeder, so it lives as long as the source keeps the
    // callback. Each attachment gets a new one, which sends its caps again with the first frame.
    auto feeder =
        std::make_shared<Feeder>(s.appsrc, s.kind == SendKind::screen ? kScreenFramerate : 0);
    s.video->attach([feeder](const VideoFrame& frame) { feeder->push(frame); });
}

// An inactive transceiver stays in the session for add_track to take again. The change reaches the
// other side with the next offer and answer.
void GstPeer::set_direction(Sender& s) {
    if (!s.transceiver) return;
    g_object_set(s.transceiver, "direction",
                 s.active ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                          : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                 nullptr);
}

}  // namespace tamsel_media::room::janus

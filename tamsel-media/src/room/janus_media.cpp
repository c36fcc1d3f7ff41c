#define GST_USE_UNSTABLE_API 1

#include "janus_media.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "tamsel_core/log.hpp"

namespace tamsel_media::room::janus {

namespace {

constexpr std::string_view kTarget = "tamsel_media::janus";
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;
constexpr unsigned kCameraBitrate = 1'500'000;
constexpr unsigned kScreenBitrate = 3'000'000;
constexpr int kScreenFramerate = 15;

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

Outcome have(std::initializer_list<const char*> names) {
    init_once();
    std::string missing;
    for (const char* name : names) {
        GstElementFactory* f = gst_element_factory_find(name);
        if (f) {
            gst_object_unref(f);
            continue;
        }
        missing += missing.empty() ? name : std::string(", ") + name;
    }
    if (!missing.empty()) return failure("missing media elements: " + missing);
    return done();
}

GstElement* make(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) tamsel_core::log::warn(kTarget, "a media element is missing", {{"err", factory}});
    return e;
}

// Elements made, added to `bin` and linked in order; false when one could not be made or
// linked.
bool chain(GstBin* bin, std::initializer_list<GstElement*> elements) {
    GstElement* previous = nullptr;
    bool ok = true;
    for (GstElement* e : elements) {
        if (!e) {
            ok = false;
            continue;
        }
        gst_bin_add(bin, e);
        if (previous && ok && !gst_element_link(previous, e)) ok = false;
        previous = e;
    }
    return ok;
}

GstCaps* caps(const char* text) {
    return gst_caps_from_string(text);
}

GstElement* capsfilter(const char* text) {
    GstElement* f = make("capsfilter");
    if (!f) return nullptr;
    GstCaps* c = caps(text);
    g_object_set(f, "caps", c, nullptr);
    gst_caps_unref(c);
    return f;
}

std::atomic<unsigned> g_next_name{0};

// Every address in the loopback range that an interface of this machine holds: 127.0.0.1 on
// lo, and whatever else a namespace gives its interfaces from 127.0.0.0/8 (the media server
// answers only from an address that is not on lo).
std::vector<std::string> loopback_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {"127.0.0.1"};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    freeifaddrs(list);
    if (out.empty()) out.emplace_back("127.0.0.1");
    return out;
}

}  // namespace

Outcome media_available() {
    return have({"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc", "appsrc", "appsink",
                 "videoconvert", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "rtpopusdepay",
                 "opusdec", "audioconvert", "audioresample", "fakesink", "queue"});
}

Outcome audio_available(bool test_audio) {
    if (test_audio)
        return have({"audiotestsrc", "opusenc", "rtpopuspay", "webrtcdsp", "webrtcechoprobe",
                     "audiomixer", "volume"});
    return have({"autoaudiosrc", "autoaudiosink", "opusenc", "rtpopuspay", "webrtcdsp",
                 "webrtcechoprobe", "audiomixer", "volume", "audiotestsrc"});
}

class Pipeline {
  public:
    explicit Pipeline(PipelineSetup setup) : setup_(setup) {
        init_once();
        const unsigned n = g_next_name++;
        pipeline_ = gst_pipeline_new(("tamsel-room-" + std::to_string(n)).c_str());
        probe_name_ = "tamsel-echo-" + std::to_string(n);
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, &Pipeline::on_message, nullptr, nullptr);
        gst_object_unref(bus);
        if (setup_.audio) build_playout();
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Pipeline() {
        stop();
        gst_object_unref(pipeline_);
    }

    void stop() {
        if (stopped_.exchange(true)) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

    GstBin* bin() { return GST_BIN(pipeline_); }
    const PipelineSetup& setup() const { return setup_; }
    const std::string& probe_name() const { return probe_name_; }
    // Where received audio goes: a new pad of the playout's mixer, or none without playout.
    GstPad* playout_pad() {
        if (!mixer_) return nullptr;
        return gst_element_request_pad_simple(mixer_, "sink_%u");
    }

  private:
    static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            tamsel_core::log::warn(kTarget, "media pipeline error",
                                   {{"err", error ? error->message : "unknown"},
                                    {"from", GST_OBJECT_NAME(GST_MESSAGE_SRC(message))}});
            if (error) g_error_free(error);
        }
        return GST_BUS_DROP;
    }

    // Silence keeps the mixer running while nobody speaks; the probe gives the echo canceller
    // what is played.
    void build_playout() {
        GstElement* silence = make("audiotestsrc");
        if (silence) g_object_set(silence, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
        mixer_ = make("audiomixer");
        GstElement* probe = gst_element_factory_make("webrtcechoprobe", probe_name_.c_str());
        GstElement* sink = setup_.test_audio ? make("fakesink") : make("autoaudiosink");
        if (setup_.test_audio && sink) g_object_set(sink, "sync", TRUE, nullptr);
        if (!chain(bin(), {silence, capsfilter("audio/x-raw,rate=48000,channels=1"), mixer_,
                           make("audioconvert"), make("audioresample"), probe, sink}))
            tamsel_core::log::warn(kTarget, "audio playout unavailable", {});
    }

    PipelineSetup setup_;
    GstElement* pipeline_ = nullptr;
    GstElement* mixer_ = nullptr;
    std::string probe_name_;
    std::atomic<bool> stopped_{false};
};

std::shared_ptr<Pipeline> make_pipeline(PipelineSetup setup) {
    return std::make_shared<Pipeline>(setup);
}

void stop_pipeline(Pipeline& pipeline) {
    pipeline.stop();
}

namespace {

// One local track: the chain that feeds a sink pad of webrtcbin.
struct Sender {
    SendKind kind = SendKind::video;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    GstElement* volume = nullptr;  // microphone
    GstElement* appsrc = nullptr;  // video
    std::shared_ptr<VideoSource> video;
    guint32 ssrc = 0;
    bool active = true;
};

// Feeds a video source's frames into an appsrc, copying them into buffers of its caps.
class Feeder {
  public:
    explicit Feeder(GstElement* appsrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}
    ~Feeder() { gst_object_unref(appsrc_); }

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
            GstCaps* c = gst_video_info_to_caps(&info_);
            gst_app_src_set_caps(GST_APP_SRC(appsrc_), c);
            gst_caps_unref(c);
            format_ = format;
            width_ = f.width();
            height_ = f.height();
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, info_.size, nullptr);
        GstVideoFrame out;
        if (!gst_video_frame_map(&out, &info_, buffer, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            return;
        }
        for (int p = 0; p < f.plane_count(); ++p) {
            auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p));
            const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, p);
            const std::uint32_t bytes = std::min<std::uint32_t>(f.row_bytes(p), dst_stride);
            for (std::uint32_t row = 0; row < f.rows(p); ++row)
                std::memcpy(dst + row * dst_stride, f.data(p) + row * f.stride(p), bytes);
        }
        gst_video_frame_unmap(&out);
        const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
        if (flow != GST_FLOW_OK && !warned_) {
            warned_ = true;
            tamsel_core::log::debug(kTarget, "a local video frame was refused",
                                    {{"flow", gst_flow_get_name(flow)}});
        }
    }

  private:
    GstElement* appsrc_;
    std::mutex mutex_;
    GstVideoInfo info_{};
    GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool warned_ = false;
};

// A received video frame, mapped for as long as any copy of its `Frame` lives.
struct Mapped {
    GstSample* sample = nullptr;
    GstVideoFrame frame{};
    bool mapped = false;
    ~Mapped() {
        if (mapped) gst_video_frame_unmap(&frame);
        if (sample) gst_sample_unref(sample);
    }
};

class GstPeer final : public Peer, public std::enable_shared_from_this<GstPeer> {
  public:
    GstPeer(std::shared_ptr<Pipeline> pipeline, PeerSetup setup, PeerEvents events)
        : pipeline_(std::move(pipeline)), setup_(std::move(setup)), events_(std::move(events)) {}

    ~GstPeer() override {
        for (auto& s : senders_) {
            if (s.video) s.video->attach(nullptr);
            if (s.transceiver) gst_object_unref(s.transceiver);
        }
        if (channel_) {
            g_signal_handlers_disconnect_by_data(channel_, this);
            g_object_unref(channel_);
        }
        std::lock_guard lock(mutex_);
        for (auto* c : remote_channels_) {
            g_signal_handlers_disconnect_by_data(c, this);
            g_object_unref(c);
        }
        if (webrtc_) {
            g_signal_handlers_disconnect_by_data(webrtc_, this);
            gst_object_unref(webrtc_);
        }
    }

    bool build() {
        webrtc_ = make("webrtcbin");
        if (!webrtc_) return false;
        gst_object_ref(webrtc_);
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        if (ice) {
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
                g_object_set(ice, "ice-tcp", FALSE, nullptr);
            NiceAgent* agent = nullptr;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
                g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                // UPnP would announce us to the whole network by SSDP multicast.
                g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
                if (setup_.loopback_only) {
                    for (const auto& text : loopback_addresses()) {
                        NiceAddress address;
                        nice_address_init(&address);
                        if (nice_address_set_from_string(&address, text.c_str()))
                            nice_agent_add_local_address(agent, &address);
                    }
                }
                g_object_unref(agent);
            }
            gst_object_unref(ice);
        }
        g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&GstPeer::on_candidate), this);
        g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&GstPeer::on_gathering),
                         this);
        g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(&GstPeer::on_state), this);
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&GstPeer::on_pad), this);
        g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(&GstPeer::on_channel), this);
        gst_bin_add(pipeline_->bin(), webrtc_);
        gst_element_sync_state_with_parent(webrtc_);
        return true;
    }

    // The own channel, made before the first negotiation that needs it.
    void open_channel() {
        if (setup_.channel_label.empty() || channel_) return;
        GstStructure* options =
            gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
        g_signal_emit_by_name(webrtc_, "create-data-channel", setup_.channel_label.c_str(), options,
                              &channel_);
        gst_structure_free(options);
        if (!channel_) return;
        g_signal_connect(channel_, "on-open", G_CALLBACK(&GstPeer::on_open), this);
        g_signal_connect(channel_, "on-message-data", G_CALLBACK(&GstPeer::on_data), this);
    }

    void offer(std::function<void(Result<std::string>)> done) override {
        open_channel();
        auto self = shared_from_this();
        promise(
            [self, done](const GstStructure* reply) {
                GstWebRTCSessionDescription* offer = nullptr;
                if (!reply ||
                    !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                                       nullptr)) {
                    return done(failure("creating the media offer failed"));
                }
                self->set_local(offer, done);
            },
            [&](GstPromise* p) { g_signal_emit_by_name(webrtc_, "create-offer", nullptr, p); });
    }

    void answer(std::string sdp, std::function<void(Outcome)> done) override {
        auto* description = parse(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        if (!description) return done(failure("the media server's answer is not SDP"));
        promise([done](const GstStructure*) { done(tamsel_media::done()); },
                [&](GstPromise* p) {
                    g_signal_emit_by_name(webrtc_, "set-remote-description", description, p);
                });
        gst_webrtc_session_description_free(description);
    }

    void accept(std::string sdp, std::function<void(Result<std::string>)> done) override {
        auto* description = parse(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        if (!description) return done(failure("the media server's offer is not SDP"));
        auto self = shared_from_this();
        promise(
            [self, done](const GstStructure*) {
                self->open_channel();
                self->promise(
                    [self, done](const GstStructure* reply) {
                        GstWebRTCSessionDescription* answer = nullptr;
                        if (!reply ||
                            !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                               &answer, nullptr)) {
                            return done(failure("answering the media server failed"));
                        }
                        self->set_local(answer, done);
                    },
                    [&](GstPromise* p) {
                        g_signal_emit_by_name(self->webrtc_, "create-answer", nullptr, p);
                    });
            },
            [&](GstPromise* p) {
                g_signal_emit_by_name(webrtc_, "set-remote-description", description, p);
            });
        gst_webrtc_session_description_free(description);
    }

    void add_candidate(unsigned mline, std::string candidate) override {
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
    }

    int add_track(SendKind kind, std::shared_ptr<VideoSource> video) override {
        std::lock_guard lock(mutex_);
        const bool audio = kind == SendKind::microphone;
        for (std::size_t i = 0; i < senders_.size(); ++i) {
            auto& s = senders_[i];
            if (s.active || s.kind != kind) continue;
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
        s.ssrc = g_random_int_range(1, G_MAXINT32);
        GstBin* bin = pipeline_->bin();
        GstElement* last = nullptr;
        if (audio) {
            last = build_microphone(bin, s);
        } else {
            s.video = std::move(video);
            last = build_video(bin, s, kind == SendKind::screen);
        }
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
        GstPadTemplate* templ =
            gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
        GstPad* pad = gst_element_request_pad(webrtc_, templ, nullptr, rtp);
        if (!pad) {
            gst_caps_unref(rtp);
            return -1;
        }
        g_object_get(pad, "transceiver", &s.transceiver, nullptr);
        if (s.transceiver) {
            g_object_set(s.transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", rtp, nullptr);
        }
        gst_caps_unref(rtp);
        GstPad* src = gst_element_get_static_pad(last, "src");
        const bool linked = gst_pad_link(src, pad) == GST_PAD_LINK_OK;
        gst_object_unref(src);
        gst_object_unref(pad);
        if (!linked) tamsel_core::log::warn(kTarget, "linking a local track failed", {});
        sync(bin);
        attach(s);
        senders_.push_back(std::move(s));
        return static_cast<int>(senders_.size() - 1);
    }

    void set_active(int slot, bool active) override {
        if (slot < 0 || static_cast<std::size_t>(slot) >= senders_.size()) return;
        auto& s = senders_[slot];
        s.active = active;
        if (!active && s.video) s.video->attach(nullptr);
        set_direction(s);
    }

    void set_muted(int slot, bool muted) override {
        if (slot < 0 || static_cast<std::size_t>(slot) >= senders_.size()) return;
        if (auto* v = senders_[slot].volume) g_object_set(v, "mute", muted ? TRUE : FALSE, nullptr);
    }

    std::string mid(int slot) const override {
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

    void receive(std::string mid, std::shared_ptr<VideoStream> stream) override {
        std::lock_guard lock(mutex_);
        if (stream)
            streams_[mid] = std::move(stream);
        else
            streams_.erase(mid);
    }

    bool send_data(const std::vector<std::uint8_t>& bytes) override {
        if (!channel_ || !open_.load()) return false;
        GBytes* b = g_bytes_new(bytes.data(), bytes.size());
        GError* error = nullptr;
        const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_, b, &error);
        g_bytes_unref(b);
        if (error) g_error_free(error);
        return sent;
    }

  private:
    using Reply = std::function<void(const GstStructure*)>;

    // Runs `start` with a promise whose reply goes to `reply`, on webrtcbin's thread.
    template <class Start>
    void promise(Reply reply, Start start) {
        auto* held = new Reply(std::move(reply));
        GstPromise* p = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                auto* r = static_cast<Reply*>(data);
                const GstStructure* s = gst_promise_get_reply(p);
                if (s && gst_structure_has_field(s, "error")) s = nullptr;
                (*r)(s);
                gst_promise_unref(p);
            },
            held, [](gpointer data) { delete static_cast<Reply*>(data); });
        start(p);
    }

    // The "a=mid:" of the m-line of `sdp` that sends `ssrc`.
    static std::string mid_in(const std::string& sdp, guint32 ssrc) {
        std::istringstream lines(sdp);
        const std::string mark = "a=ssrc:" + std::to_string(ssrc) + " ";
        std::string mid;
        bool found = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("m=")) {
                if (found) return mid;
                mid.clear();
            }
            if (line.starts_with("a=mid:")) mid = line.substr(6);
            if (line.starts_with(mark)) found = true;
        }
        return found ? mid : std::string();
    }

    template <class Done>
    void set_local(GstWebRTCSessionDescription* description, Done done) {
        gchar* text = gst_sdp_message_as_text(description->sdp);
        std::string sdp = text ? text : "";
        g_free(text);
        {
            std::lock_guard lock(mutex_);
            local_sdp_ = sdp;
        }
        promise([done, sdp](const GstStructure*) { done(sdp); },
                [&](GstPromise* p) {
                    g_signal_emit_by_name(webrtc_, "set-local-description", description, p);
                });
        gst_webrtc_session_description_free(description);
    }

    static GstWebRTCSessionDescription* parse(GstWebRTCSDPType type, const std::string& sdp) {
        GstSDPMessage* message = nullptr;
        if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return nullptr;
        return gst_webrtc_session_description_new(type, message);
    }

    // Downstream first: a source that starts before the elements after it have would find
    // them flushing, fail to agree its caps and stop with an error.
    void sync(GstBin* bin) {
        (void)bin;
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
            gst_element_sync_state_with_parent(*it);
        pending_.clear();
    }

    GstElement* add(GstBin* bin, GstElement* e) {
        if (!e) return nullptr;
        gst_bin_add(bin, e);
        pending_.push_back(e);
        return e;
    }

    GstElement* link_all(GstBin* bin, std::initializer_list<GstElement*> elements) {
        GstElement* previous = nullptr;
        for (GstElement* e : elements) {
            if (!e) return nullptr;
            add(bin, e);
            if (previous && !gst_element_link(previous, e)) return nullptr;
            previous = e;
        }
        return previous;
    }

    GstElement* build_microphone(GstBin* bin, Sender& s) {
        const bool test = pipeline_->setup().test_audio;
        GstElement* source = test ? make("audiotestsrc") : make("autoaudiosrc");
        if (source && test) g_object_set(source, "is-live", TRUE, "volume", 0.3, nullptr);
        GstElement* dsp = make("webrtcdsp");
        if (dsp) {
            g_object_set(dsp, "probe", pipeline_->probe_name().c_str(), nullptr);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(dsp), "voice-detection"))
                g_object_set(dsp, "voice-detection", TRUE, nullptr);
        }
        s.volume = make("volume");
        GstElement* encoder = make("opusenc");
        GstElement* pay = make("rtpopuspay");
        if (pay) g_object_set(pay, "pt", kOpusPayload, "ssrc", s.ssrc, nullptr);
        GstElement* last = link_all(
            bin, {source, make("audioconvert"), make("audioresample"),
                  capsfilter("audio/x-raw,rate=48000,channels=1"), dsp, make("audioconvert"),
                  s.volume, capsfilter("audio/x-raw,format=S16LE"), encoder, pay, make("queue")});
        if (last) {
            GstPad* levelled = gst_element_get_static_pad(s.volume, "src");
            gst_pad_add_probe(levelled, GST_PAD_PROBE_TYPE_BUFFER, &GstPeer::on_level, new Speech{},
                              [](gpointer d) { delete static_cast<Speech*>(d); });
            gst_object_unref(levelled);
        }
        return last;
    }

    // The voice detector marks only the buffers where speech starts or stops; the level that
    // the room hears (the audio-level header extension) is written for every buffer that
    // carries one, so each buffer gets its own, measured after the mute.
    struct Speech {
        bool voice = false;
    };

    static GstPadProbeReturn on_level(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* speech = static_cast<Speech*>(data);
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstAudioLevelMeta* meta = gst_buffer_get_audio_level_meta(buffer);
        if (meta) speech->voice = meta->voice_activity;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
        const std::size_t count = map.size / sizeof(std::int16_t);
        double sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t sample;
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

    GstElement* build_video(GstBin* bin, Sender& s, bool screen) {
        s.appsrc = make("appsrc");
        if (s.appsrc) {
            g_object_set(s.appsrc, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
                         "max-buffers", guint64{2}, nullptr);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(s.appsrc), "leaky-type"))
                gst_util_set_object_arg(G_OBJECT(s.appsrc), "leaky-type", "downstream");
        }
        GstElement* rate = nullptr;
        if (screen) {
            rate = make("videorate");
            if (rate) g_object_set(rate, "max-rate", kScreenFramerate, "drop-only", TRUE, nullptr);
        }
        GstElement* encoder = make("vp8enc");
        if (encoder) {
            g_object_set(encoder, "deadline", gint64{1}, "cpu-used", 8, "target-bitrate",
                         screen ? kScreenBitrate : kCameraBitrate, "keyframe-max-dist", 90,
                         nullptr);
            gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
            gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
        }
        GstElement* pay = make("rtpvp8pay");
        if (pay) {
            g_object_set(pay, "pt", kVp8Payload, "ssrc", s.ssrc, nullptr);
            gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
        }
        if (screen) {
            return link_all(bin,
                            {s.appsrc, make("queue"), make("videoconvert"), rate,
                             capsfilter("video/x-raw,format=I420"), encoder, pay, make("queue")});
        }
        return link_all(bin, {s.appsrc, make("queue"), make("videoconvert"),
                              capsfilter("video/x-raw,format=I420"), encoder, pay, make("queue")});
    }

    void attach(Sender& s) {
        if (!s.video || !s.appsrc) return;
        auto feeder = std::make_shared<Feeder>(s.appsrc);
        s.video->attach([feeder](const VideoFrame& frame) { feeder->push(frame); });
    }

    void set_direction(Sender& s) {
        if (!s.transceiver) return;
        g_object_set(s.transceiver, "direction",
                     s.active ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                              : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE,
                     nullptr);
    }

    static void on_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        if (self->events_.candidate) self->events_.candidate(mline, candidate);
    }

    static void on_gathering(GstElement* webrtc, GParamSpec*, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && self->events_.gathered)
            self->events_.gathered();
    }

    static void on_state(GstElement* webrtc, GParamSpec*, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED && self->events_.failed)
            self->events_.failed("the media connection failed");
    }

    static void on_open(GstWebRTCDataChannel*, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        self->open_ = true;
        if (self->events_.data_open) self->events_.data_open();
    }

    static void on_data(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        if (!self->events_.data || !bytes) return;
        gchar* label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        std::string from = label ? label : "";
        g_free(label);
        gsize size = 0;
        const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
        self->events_.data(std::move(from), std::vector<std::uint8_t>(p, p + size));
    }

    static void on_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        {
            std::lock_guard lock(self->mutex_);
            self->remote_channels_.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
        }
        g_signal_connect(channel, "on-message-data", G_CALLBACK(&GstPeer::on_data), self);
    }

    static void on_pad(GstElement*, GstPad* pad, gpointer data) {
        auto* self = static_cast<GstPeer*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        self->route(pad);
    }

    void route(GstPad* pad) {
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
        GstCaps* c = gst_pad_get_current_caps(pad);
        if (!c) c = gst_pad_query_caps(pad, nullptr);
        const GstStructure* s = c ? gst_caps_get_structure(c, 0) : nullptr;
        const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
        const char* name = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
        const std::string kind = media ? media : "";
        const std::string codec = name ? name : "";
        if (c) gst_caps_unref(c);
        tamsel_core::log::debug(kTarget, "a received track",
                                {{"mid", mid}, {"media", kind}, {"codec", codec}});

        GstBin* bin = pipeline_->bin();
        GstElement* first = nullptr;
        if (kind == "video" && g_ascii_strcasecmp(codec.c_str(), "VP8") == 0) {
            first = build_video_receiver(bin, mid);
        } else if (kind == "audio" && g_ascii_strcasecmp(codec.c_str(), "OPUS") == 0) {
            first = build_audio_receiver(bin);
        }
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
        std::lock_guard lock(mutex_);
        sync(bin);
    }

    GstElement* build_audio_receiver(GstBin* bin) {
        GstElement* queue = make("queue");
        GstElement* last = nullptr;
        {
            std::lock_guard lock(mutex_);
            last = link_all(
                bin, {queue, make("rtpopusdepay"), make("opusdec"), make("audioconvert"),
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

    GstElement* build_video_receiver(GstBin* bin, const std::string& mid) {
        GstElement* queue = make("queue");
        GstElement* appsink = make("appsink");
        if (!appsink) return nullptr;
        g_object_set(appsink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
        {
            std::lock_guard lock(mutex_);
            if (!link_all(bin, {queue, make("rtpvp8depay"), make("vp8dec"), make("videoconvert"),
                                capsfilter("video/x-raw,format=I420"), appsink}))
                return nullptr;
        }
        auto* hook = new Hook{weak_from_this(), mid};
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &GstPeer::on_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, hook,
                                   [](gpointer d) { delete static_cast<Hook*>(d); });
        return queue;
    }

    struct Hook {
        std::weak_ptr<GstPeer> peer;
        std::string mid;
    };

    static GstFlowReturn on_sample(GstAppSink* sink, gpointer data) {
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
        mapped->sample = sample;
        if (!c || !gst_video_info_from_caps(&info, c) ||
            !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample),
                                 GST_MAP_READ)) {
            return GST_FLOW_OK;
        }
        mapped->mapped = true;
        Frame::Plane planes[3];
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
        const std::int64_t pts = GST_BUFFER_PTS_IS_VALID(buffer)
                                     ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000)
                                     : 1;
        stream->push(VideoFrame{std::move(*frame), pts, 0});
        return GST_FLOW_OK;
    }

    std::shared_ptr<Pipeline> pipeline_;
    PeerSetup setup_;
    PeerEvents events_;
    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    std::atomic<bool> open_{false};
    std::vector<Sender> senders_;
    std::vector<GstElement*> pending_;

    mutable std::mutex mutex_;
    std::vector<GstWebRTCDataChannel*> remote_channels_;
    std::map<std::string, std::shared_ptr<VideoStream>> streams_;
    std::string local_sdp_;
};

}  // namespace

std::shared_ptr<Peer> make_peer(std::shared_ptr<Pipeline> pipeline, PeerSetup setup,
                                PeerEvents events) {
    auto peer = std::make_shared<GstPeer>(std::move(pipeline), std::move(setup), std::move(events));
    if (!peer->build()) return nullptr;
    return peer;
}

}  // namespace tamsel_media::room::janus

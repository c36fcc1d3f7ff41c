#pragma once

// What the GStreamer side's parts share: the pipeline, the elements' helpers and the peer,
// whose sending and receiving halves live in files of their own. Only those files see it.

#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API 1
#endif

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <map>
#include <mutex>

#include "janus_media.hpp"

namespace tamsel_media::room::janus {

inline constexpr std::string_view kTarget = "tamsel_media::janus";

GstElement* make(const char* factory);
GstCaps* caps(const char* text);
GstElement* capsfilter(const char* text);

class Pipeline {
  public:
    explicit Pipeline(PipelineSetup setup);
    ~Pipeline();

    void stop();

    GstBin* bin() { return GST_BIN(pipeline_); }
    const PipelineSetup& setup() const { return setup_; }
    const std::string& probe_name() const { return probe_name_; }
    // Where received audio goes: a new pad of the playout's mixer, or none without playout.
    GstPad* playout_pad();

    // An element error is offered to each owner in turn, on the thread that posts it, until one
    // takes it as its own (returns true); the rest are only logged.
    using ErrorOwner = std::function<bool(GstObject* source, const std::string& error)>;
    void own_errors(const void* owner, ErrorOwner take);
    // Once it returns, the owner is offered nothing more.
    void disown_errors(const void* owner);

  private:
    static GstBusSyncReply on_message(GstBus*, GstMessage* message, gpointer data);

    // Silence keeps the mixer running while nobody speaks; the probe gives the echo canceller
    // what is played.
    void build_playout();

    PipelineSetup setup_;
    GstElement* pipeline_ = nullptr;
    GstElement* mixer_ = nullptr;
    std::string probe_name_;
    std::atomic<bool> stopped_{false};
    std::mutex owners_mutex_;
    std::vector<std::pair<const void*, ErrorOwner>> owners_;
};

// One local track: the chain that feeds a sink pad of webrtcbin.
struct Sender {
    SendKind kind = SendKind::video;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    GstElement* volume = nullptr;  // microphone
    GstElement* appsrc = nullptr;  // video
    std::shared_ptr<VideoSource> video;
    // The chain's elements, which the pipeline owns: an error one of them posts is this track's.
    std::vector<GstElement*> elements;
    guint32 ssrc = 0;
    bool active = true;
    bool broken = false;  // its chain failed: no later track takes its transceiver
};

class GstPeer final : public Peer, public std::enable_shared_from_this<GstPeer> {
  public:
    GstPeer(std::shared_ptr<Pipeline> pipeline, PeerSetup setup, PeerEvents events)
        : pipeline_(std::move(pipeline)), setup_(std::move(setup)), events_(std::move(events)) {}

    ~GstPeer() override;
    bool build();
    // The own channel, made before the first negotiation that needs it.
    void open_channel();
    void offer(std::function<void(Result<std::string>)> done) override;
    void answer(std::string sdp, std::function<void(Outcome)> done) override;
    void accept(std::string sdp, std::function<void(Result<std::string>)> done) override;
    void add_candidate(unsigned mline, std::string candidate) override;
    int add_track(SendKind kind, std::shared_ptr<VideoSource> video) override;
    void set_active(int slot, bool active) override;
    void set_muted(int slot, bool muted) override;
    std::string mid(int slot) const override;
    void receive(std::string mid, std::shared_ptr<VideoStream> stream) override;
    std::optional<std::chrono::steady_clock::time_point> heard(
        const std::string& mid) const override;
    bool send_data(const std::vector<std::uint8_t>& bytes) override;

  private:
    // Negotiation and webrtcbin's signals: janus_media.cpp.

    using Reply = std::function<void(const GstStructure*)>;

    // webrtcbin runs a promise's reply on its own thread, from a queue behind GLib's locks,
    // which the race detector does not see. Each new reply is counted here once it is
    // made, and each reply reads the count before it starts: what made it comes first, in
    // our own code.
    static inline std::atomic<std::uint64_t> replies_made_{0};

    // A promise's reply until it has run. Whichever thread lets go of the promise last frees
    // this, often another than webrtcbin's, which ran the reply; that the reply's last use
    // comes before would otherwise rest on the promise's reference count alone, inside
    // GStreamer. `ran` orders the two in our own code.
    struct Held {
        Reply reply;
        std::atomic<bool> ran{false};
    };

    // Runs `start` with a promise whose reply goes to `reply`, on webrtcbin's thread.
    template <class Start>
    void promise(Reply reply, Start start) {
        auto* held = new Held{std::move(reply)};
        replies_made_.fetch_add(1, std::memory_order_release);
        GstPromise* p = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer data) {
                (void)replies_made_.load(std::memory_order_acquire);
                auto* h = static_cast<Held*>(data);
                const GstStructure* s = gst_promise_get_reply(p);
                if (s && gst_structure_has_field(s, "error")) s = nullptr;
                h->reply(s);
                // What the reply holds goes on this thread, which used it.
                h->reply = nullptr;
                h->ran.store(true, std::memory_order_release);
            },
            held,
            [](gpointer data) {
                auto* h = static_cast<Held*>(data);
                // Once the reply has run, this load sees it so and everything it did.
                (void)h->ran.load(std::memory_order_acquire);
                delete h;
            });
        start(p);
        // webrtcbin holds the promise until its operation is done with; one that the pipeline's
        // stop leaves undone is dropped without an answer, and this must not keep it then.
        gst_promise_unref(p);
    }

    // The "a=mid:" of the m-line of `sdp` that sends `ssrc`.
    static std::string mid_in(const std::string& sdp, guint32 ssrc);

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

    static GstWebRTCSessionDescription* parse(GstWebRTCSDPType type, const std::string& sdp);
    static void on_candidate(GstElement*, guint mline, gchar* candidate, gpointer data);
    static void on_gathering(GstElement* webrtc, GParamSpec*, gpointer data);
    static void on_state(GstElement* webrtc, GParamSpec*, gpointer data);
    static void on_ice_state(GstElement* webrtc, GParamSpec*, gpointer data);
    static void on_open(GstWebRTCDataChannel*, gpointer data);
    static void on_data(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);
    static void on_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data);

    // The local tracks' chains: janus_send.cpp.

    // Downstream first: a source that starts before the elements after it have would find
    // them flushing, fail to agree its caps and stop with an error.
    void sync(GstBin* bin);
    GstElement* add(GstBin* bin, GstElement* e);
    GstElement* link_all(GstBin* bin, std::initializer_list<GstElement*> elements);
    GstElement* build_microphone(GstBin* bin, Sender& s);
    // The voice detector marks only the buffers where speech starts or stops; the level that
    // the room hears (the audio-level header extension) is written for every buffer that
    // carries one, so each buffer gets its own, measured after the mute.
    struct Speech {
        bool voice = false;
    };

    static GstPadProbeReturn on_level(GstPad*, GstPadProbeInfo* info, gpointer data);
    GstElement* build_video(GstBin* bin, Sender& s, bool screen);
    void attach(Sender& s);
    void set_direction(Sender& s);
    // An error posted by an element of a local track's chain: that track has failed.
    bool sender_error(GstObject* source, const std::string& error);

    // The received tracks: janus_receive.cpp.

    static void on_pad(GstElement*, GstPad* pad, gpointer data);
    void route(GstPad* pad);
    GstElement* build_audio_receiver(GstBin* bin);
    GstElement* build_video_receiver(GstBin* bin, const std::string& mid);

    struct Hook {
        std::weak_ptr<GstPeer> peer;
        std::string mid;
    };

    static GstFlowReturn on_sample(GstAppSink* sink, gpointer data);

    // The steady clock's time of the last media on a received transceiver, in nanoseconds.
    using Heard = std::atomic<std::int64_t>;
    static GstPadProbeReturn on_media(GstPad*, GstPadProbeInfo*, gpointer data);

    std::shared_ptr<Pipeline> pipeline_;
    PeerSetup setup_;
    PeerEvents events_;
    GstElement* webrtc_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    std::atomic<bool> open_{false};
    std::vector<Sender> senders_;
    std::vector<GstElement*> pending_;
    std::vector<GstElement*> chain_;  // what `add` added since the last local track began

    mutable std::mutex mutex_;
    std::vector<GstWebRTCDataChannel*> remote_channels_;
    std::map<std::string, std::shared_ptr<VideoStream>> streams_;
    std::map<std::string, std::shared_ptr<Heard>> heard_;
    std::string local_sdp_;
};

}  // namespace tamsel_media::room::janus

/*
 * Runs a room's WebRTC connections on GStreamer, from checking that the needed elements are
 * installed to negotiating and moving data messages. One pipeline starts playing as soon as it is
 * made, and the peers add their webrtcbin to it while it runs. A negotiation is a chain of
 * promises: each step starts from the reply of the one before, and the final SDP reaches the
 * caller on webrtcbin's thread. Signals and bus errors also arrive on GStreamer's threads with a
 * raw pointer to their object, so each destructor cuts those ties before it lets go of anything
 * else they use.
 */
#include "janus_media.hpp"

#include <nice/agent.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <sstream>

#include "capture/gst.hpp"
#include "janus_gst.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_media::room::janus {

namespace {

// The checks, the microphone probe and the pipeline each come through here first, since any of
// them may be the program's first use of GStreamer. Repeated and concurrent calls are fine for
// gst_init, which the once flag runs a single time.
void init_once() {
    // A room's pipeline failing never ends the program either.
    tamsel_media::gst::never_fatal();
    tamsel_media::gst::give_back_large_blocks();
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Asks the registry for each factory without making an element, and goes on past a missing one so
// that the error names them all: without vp8enc and queue it reads "missing media elements:
// vp8enc, queue".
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

// Elements made, added to `bin` and linked in order; false when one could not be made or
// linked.
bool chain(GstBin* bin, std::initializer_list<GstElement*> elements) {
    // Elements are added even after a failure, because the bin then owns them and frees them with
    // itself. With {a, null, b}, a and b both end up in the bin, nothing is linked and the result
    // is false. Adding comes before linking since GStreamer links only elements that share a
    // parent.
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

// Numbers the pipelines of the whole process. The echo probe's name is built from it too, and must
// be unique because webrtcdsp finds its probe by name, not by pipeline.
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
        // An address held by two interfaces is listed once.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    freeifaddrs(list);
    // The result is never empty, so a peer limited to loopback always has an address to be given.
    if (out.empty()) out.emplace_back("127.0.0.1");
    return out;
}

}  // namespace

// The new element carries a floating reference, which the bin it is added to takes over. Null
// means that the factory is missing or could not make one, and callers have to expect it.
GstElement* make(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) tamsel_core::log::warn(kTarget, "a media element is missing", {{"err", factory}});
    return e;
}

GstCaps* caps(const char* text) {
    return gst_caps_from_string(text);
}

GstElement* capsfilter(const char* text) {
    GstElement* f = make("capsfilter");
    if (!f) return nullptr;
    GstCaps* c = caps(text);
    // The filter takes its own reference to the caps, so the local one is released right after.
    g_object_set(f, "caps", c, nullptr);
    gst_caps_unref(c);
    return f;
}

Outcome media_available() {
    return have({"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc", "appsrc", "appsink",
                 "videoconvert", "vp8enc", "vp8dec", "rtpvp8pay", "rtpvp8depay", "rtpopusdepay",
                 "opusdec", "audioconvert", "audioresample", "fakesink", "queue"});
}

// The test variant leaves out the automatic source and sink, so it passes on a machine without
// sound devices. audiotestsrc is in both lists because the playout's silence comes from it even
// with real devices.
Outcome audio_available(bool test_audio) {
    if (test_audio)
        return have({"audiotestsrc", "opusenc", "rtpopuspay", "webrtcdsp", "webrtcechoprobe",
                     "audiomixer", "volume"});
    return have({"autoaudiosrc", "autoaudiosink", "opusenc", "rtpopuspay", "webrtcdsp",
                 "webrtcechoprobe", "audiomixer", "volume", "audiotestsrc"});
}

// Blocks its caller: up to 3 seconds for the state change and up to 3 more for the first buffer,
// so 6 at worst.
Outcome microphone_opens(const std::string& source) {
    init_once();
    // Many sources open their device only in their streaming thread, after the pipeline has
    // started: the source works once a buffer of it has come through, and fails with the first
    // error before that.
    auto parsed = tamsel_media::gst::parse(
        source + " ! fakesink name=tamsel-probe sync=false async=false signal-handoffs=true");
    if (!parsed) return failure(parsed.error());
    GstElement* probe = *parsed;
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(probe), "tamsel-probe")) {
        g_signal_connect(sink, "handoff",
                         G_CALLBACK(+[](GstElement* s, GstBuffer*, GstPad*, gpointer) {
                             // The handoff runs on the source's streaming thread. Posting a
                             // message carries the news to the bus, where the calling thread
                             // waits, with no shared variable between the two. Later buffers post
                             // more of them, but the first one settles the matter.
                             gst_element_post_message(
                                 s, gst_message_new_application(
                                        GST_OBJECT(s), gst_structure_new_empty("tamsel-sound")));
                         }),
                         nullptr);
        gst_object_unref(sink);
    }
    GstStateChangeReturn started = gst_element_set_state(probe, GST_STATE_PLAYING);
    if (started == GST_STATE_CHANGE_ASYNC)
        started = gst_element_get_state(probe, nullptr, nullptr, 3 * GST_SECOND);
    std::string error;
    GstBus* bus = gst_element_get_bus(probe);
    // A source that neither sends nor fails within the wait is taken as working, as before.
    const GstClockTime wait = started == GST_STATE_CHANGE_FAILURE ? 0 : 3 * GST_SECOND;
    // Returns the first message of these three kinds and discards others met on the way. After a
    // failed start the wait is 0, which still picks up an error already on the bus, so its text is
    // preferred to the general one below.
    if (GstMessage* message = gst_bus_timed_pop_filtered(
            bus, wait,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION |
                                        GST_MESSAGE_EOS))) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            error = tamsel_media::gst::failure_of(message).message;
            if (error.empty()) error = "the audio source failed";
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            error = "the audio source ended";
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    if (error.empty() && started == GST_STATE_CHANGE_FAILURE)
        error = "the audio source did not start";
    // An element must be back in the NULL state before its last reference goes, and this also
    // releases the device for the real microphone chain.
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    if (!error.empty()) return failure(error);
    return done();
}

// The order matters: the bus handler is in place before any element exists, so errors from
// building or starting the playout are seen too. The pipeline plays from here on, even when empty,
// and what is added later has to be brought to its state.
Pipeline::Pipeline(PipelineSetup setup) : setup_(setup) {
    init_once();
    const unsigned n = g_next_name++;
    pipeline_ = gst_pipeline_new(("tamsel-room-" + std::to_string(n)).c_str());
    probe_name_ = "tamsel-echo-" + std::to_string(n);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &Pipeline::on_message, this, nullptr);
    gst_object_unref(bus);
    if (setup_.audio) build_playout();
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

// Each peer holds a shared pointer to its pipeline, so this runs after the last of them has gone.
// Streaming threads are stopped first; then the handler, which holds a raw pointer to this object,
// comes off the bus, which someone else might still reference.
Pipeline::~Pipeline() {
    stop();
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
}

// Only the first call acts, so an explicit stop followed by the destructor is harmless. Going to
// NULL waits for the streaming threads to finish, so it must not be called from one of them.
void Pipeline::stop() {
    if (stopped_.exchange(true)) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
}

GstPad* Pipeline::playout_pad() {
    if (!mixer_) return nullptr;
    // Each call makes another input of the mixer, sink_0, sink_1 and so on, and the returned
    // reference belongs to the caller.
    return gst_element_request_pad_simple(mixer_, "sink_%u");
}

// Runs on whichever thread posts the message, often a streaming thread. Everything is dropped here
// because nobody reads this bus, and queued messages would pile up.
GstBusSyncReply Pipeline::on_message(GstBus*, GstMessage* message, gpointer data) {
    // A message this handler drops is its to free: one left would hold its source, and with
    // it the whole pipeline and its threads, for good.
    struct Drop {
        GstMessage* message;
        ~Drop() { gst_message_unref(message); }
    } drop{message};
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return GST_BUS_DROP;
    auto* self = static_cast<Pipeline*>(data);
    std::string error = tamsel_media::gst::failure_of(message).message;
    if (error.empty()) error = "the media pipeline failed";
    tamsel_core::log::warn(kTarget, "media pipeline error",
                           {{"err", error}, {"from", GST_OBJECT_NAME(GST_MESSAGE_SRC(message))}});
    // The lock stays held while owners are asked. That is what makes disown_errors wait for a call
    // in progress, and it also means that an owner must not call own_errors or disown_errors from
    // its handler, or it would deadlock.
    std::lock_guard lock(self->owners_mutex_);
    for (auto& [owner, take] : self->owners_)
        if (take(GST_MESSAGE_SRC(message), error)) break;
    return GST_BUS_DROP;
}

void Pipeline::own_errors(const void* owner, ErrorOwner take) {
    std::lock_guard lock(owners_mutex_);
    owners_.emplace_back(owner, std::move(take));
}

void Pipeline::disown_errors(const void* owner) {
    std::lock_guard lock(owners_mutex_);
    // Removes every entry registered under this owner; one that never registered is no error.
    std::erase_if(owners_, [owner](const auto& entry) { return entry.first == owner; });
}

// The chain runs from silence through a 48 kHz mono filter into the mixer, then conversion, the
// echo probe and the sink. The probe sits directly before the sink so that it sees the final mix,
// with all received voices in it.
void Pipeline::build_playout() {
    GstElement* silence = make("audiotestsrc");
    if (silence) g_object_set(silence, "wave", 4 /* silence */, "is-live", TRUE, nullptr);
    mixer_ = make("audiomixer");
    GstElement* probe = gst_element_factory_make("webrtcechoprobe", probe_name_.c_str());
    GstElement* sink = setup_.test_audio ? make("fakesink") : make("autoaudiosink");
    // fakesink ignores the clock by default. Synchronised, it takes audio at the pace of a real
    // device, so timing in test runs resembles playback.
    if (setup_.test_audio && sink) g_object_set(sink, "sync", TRUE, nullptr);
    if (!chain(bin(), {silence, capsfilter("audio/x-raw,rate=48000,channels=1"), mixer_,
                       make("audioconvert"), make("audioresample"), probe, sink}))
        tamsel_core::log::warn(kTarget, "audio playout unavailable", {});
}

// The shared pointer's deleter is fixed here, where Pipeline is a complete type, so holders that
// see only its declaration can still release it.
std::shared_ptr<Pipeline> make_pipeline(PipelineSetup setup) {
    return std::make_shared<Pipeline>(setup);
}

void stop_pipeline(Pipeline& pipeline) {
    pipeline.stop();
}

GstPeer::~GstPeer() {
    // Comes first: the registered handler captures a raw pointer to this peer and reads its
    // senders, so no error may be on offer while they are taken apart.
    pipeline_->disown_errors(this);
    for (auto& s : senders_) {
        if (s.video) s.video->attach(nullptr);
        if (s.transceiver) gst_object_unref(s.transceiver);
    }
    if (channel_) {
        // The handlers were connected with this object as their data, and a channel can outlive
        // the peer if GStreamer still references it. Disconnecting before the release keeps later
        // signals from reaching freed memory.
        g_signal_handlers_disconnect_by_data(channel_, this);
        g_object_unref(channel_);
    }
    std::lock_guard lock(mutex_);
    for (auto* c : remote_channels_) {
        g_signal_handlers_disconnect_by_data(c, this);
        g_object_unref(c);
    }
    // Null when build() found no webrtcbin; the destructor also serves such a half-made peer.
    if (webrtc_) {
        g_signal_handlers_disconnect_by_data(webrtc_, this);
        gst_object_unref(webrtc_);
    }
}

bool GstPeer::build() {
    webrtc_ = make("webrtcbin");
    if (!webrtc_) return false;
    // The peer's own reference. The floating one from creation goes to the bin at gst_bin_add, so
    // webrtc_ stays valid here whatever the pipeline does with its share.
    gst_object_ref(webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        // The properties are looked up first because the ICE object can be of a kind that lacks
        // them, and GLib logs a warning for an unknown name.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp"))
            g_object_set(ice, "ice-tcp", FALSE, nullptr);
        NiceAgent* agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // UPnP would announce us to the whole network by SSDP multicast.
            g_object_set(agent, "upnp", FALSE, "ice-tcp", FALSE, nullptr);
            // libnice gathers from all interfaces unless it has been given local addresses; once
            // some are added it uses only those. This has to happen before gathering starts.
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
    // All signals are connected before the element joins the running pipeline, so none can be
    // missed.
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&GstPeer::on_candidate), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&GstPeer::on_gathering),
                     this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(&GstPeer::on_state), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(&GstPeer::on_ice_state),
                     this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&GstPeer::on_pad), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(&GstPeer::on_channel), this);
    gst_bin_add(pipeline_->bin(), webrtc_);
    // A new element starts in the NULL state, and the playing pipeline does not lift it by itself.
    gst_element_sync_state_with_parent(webrtc_);
    pipeline_->own_errors(this, [this](GstObject* source, const std::string& error) {
        return sender_error(source, error);
    });
    return true;
}

void GstPeer::open_channel() {
    // Both offer and accept come through here on every negotiation, so a second call must leave
    // the existing channel alone. An empty label means that this peer has no channel of its own.
    if (setup_.channel_label.empty() || channel_) return;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    g_signal_emit_by_name(webrtc_, "create-data-channel", setup_.channel_label.c_str(), options,
                          &channel_);
    gst_structure_free(options);
    if (!channel_) return;
    g_signal_connect(channel_, "on-open", G_CALLBACK(&GstPeer::on_open), this);
    g_signal_connect(channel_, "on-message-data", G_CALLBACK(&GstPeer::on_data), this);
}

// Creates the offer, sets it as the local description and only then hands its text to `done`, on
// webrtcbin's thread. If the pipeline stops in between, `done` may never run, so callers cannot
// rely on it for cleanup.
void GstPeer::offer(std::function<void(Result<std::string>)> done) {
    open_channel();
    // An operation that the pipeline's stop leaves undone never answers its promise, whose reply
    // then stays: it must not hold the peer, and with it the pipeline, alive.
    std::weak_ptr<GstPeer> weak = weak_from_this();
    promise(
        [weak, done](const GstStructure* reply) {
            auto self = weak.lock();
            // gst_structure_get hands out a copy of the description, which set_local frees after
            // use.
            GstWebRTCSessionDescription* offer = nullptr;
            if (!self || !reply ||
                !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer,
                                   nullptr)) {
                return done(failure("creating the media offer failed"));
            }
            self->set_local(offer, done);
        },
        [&](GstPromise* p) { g_signal_emit_by_name(webrtc_, "create-offer", nullptr, p); });
}

void GstPeer::answer(std::string sdp, std::function<void(Outcome)> done) {
    auto* description = parse(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    // Text that does not parse fails at once on the caller's own thread, while the normal path
    // calls back from webrtcbin's. `done` has to cope with both.
    if (!description) return done(failure("the media server's answer is not SDP"));
    promise([done](const GstStructure*) { done(tamsel_media::done()); },
            [&](GstPromise* p) {
                g_signal_emit_by_name(webrtc_, "set-remote-description", description, p);
            });
    // webrtcbin copies the description for its queued operation, so this one can go as soon as the
    // signal has been emitted.
    gst_webrtc_session_description_free(description);
}

// Three steps, each started from the reply of the last: apply the server's offer, create an answer
// to it, set that answer locally. The answer can be created only once the offer is in place. The
// peer is held weakly between steps and looked up again in each.
void GstPeer::accept(std::string sdp, std::function<void(Result<std::string>)> done) {
    auto* description = parse(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    if (!description) return done(failure("the media server's offer is not SDP"));
    std::weak_ptr<GstPeer> weak = weak_from_this();
    promise(
        [weak, done](const GstStructure*) {
            auto self = weak.lock();
            if (!self) return done(failure("answering the media server failed"));
            self->open_channel();
            self->promise(
                [weak, done](const GstStructure* reply) {
                    auto self = weak.lock();
                    GstWebRTCSessionDescription* answer = nullptr;
                    if (!self || !reply ||
                        !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                           &answer, nullptr)) {
                        return done(failure("answering the media server failed"));
                    }
                    self->set_local(answer, done);
                },
                [&](GstPromise* p) {
                    // promise() runs this before it returns, so capturing the local `self` by
                    // reference is sound; the reply, which runs later, captures by value.
                    g_signal_emit_by_name(self->webrtc_, "create-answer", nullptr, p);
                });
        },
        [&](GstPromise* p) {
            g_signal_emit_by_name(webrtc_, "set-remote-description", description, p);
        });
    gst_webrtc_session_description_free(description);
}

void GstPeer::add_candidate(unsigned mline, std::string candidate) {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.c_str());
}

bool GstPeer::send_data(const std::vector<std::uint8_t>& bytes) {
    // The channel opens on another thread, hence the atomic flag. False tells the caller that
    // nothing was sent.
    if (!channel_ || !open_.load()) return false;
    // g_bytes_new copies, so the caller's buffer need not outlive the call.
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_, b, &error);
    g_bytes_unref(b);
    if (error) g_error_free(error);
    return sent;
}

// Walks the SDP one m-line section at a time. With mid 0 and ssrc 111 under m=audio, and mid 1 and
// ssrc 222 under m=video, asking for 111 returns "0" on reaching m=video, and asking for 222
// returns "1" after the last line. An unknown ssrc gives an empty string.
std::string GstPeer::mid_in(const std::string& sdp, guint32 ssrc) {
    std::istringstream lines(sdp);
    // The closing space makes the number match whole: 22 must not match a line for 222.
    const std::string mark = "a=ssrc:" + std::to_string(ssrc) + " ";
    std::string mid;
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        // SDP lines end in CRLF and getline removes only the LF; the rest would become part of the
        // mid.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            // The answer waits for the section's end because the mid line may come after the ssrc
            // line.
            if (found) return mid;
            mid.clear();
        }
        if (line.starts_with("a=mid:")) mid = line.substr(6);
        if (line.starts_with(mark)) found = true;
    }
    return found ? mid : std::string();
}

GstWebRTCSessionDescription* GstPeer::parse(GstWebRTCSDPType type, const std::string& sdp) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return nullptr;
    // The description takes over the message, so freeing the description frees both.
    return gst_webrtc_session_description_new(type, message);
}

// Like the other signal handlers below, this runs on a GStreamer thread, so the event's receiver
// has to move its work to where its own state lives.
void GstPeer::on_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    if (self->events_.candidate) self->events_.candidate(mline, candidate);
}

void GstPeer::on_gathering(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    // A notify signal says only that the property changed, so the value is read here.
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && self->events_.gathered)
        self->events_.gathered();
}

void GstPeer::on_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // Only the failed state is reported; a disconnected one can still recover. The ICE handler
    // below can report the same breakdown, so a receiver must accept `failed` more than once.
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED && self->events_.failed)
        self->events_.failed("the media connection failed");
}

void GstPeer::on_ice_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED && self->events_.failed)
        self->events_.failed("the media connection failed");
}

void GstPeer::on_open(GstWebRTCDataChannel*, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    // Set before the event, so that a receiver can send from within data_open.
    self->open_ = true;
    if (self->events_.data_open) self->events_.data_open();
}

// Serves the peer's own channel and those the server opens, and the label tells the receiver which
// one spoke. The bytes are copied because they belong to the signal; an empty message arrives as
// an empty vector.
void GstPeer::on_data(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data) {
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

void GstPeer::on_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* self = static_cast<GstPeer*>(data);
    {
        std::lock_guard lock(self->mutex_);
        // The reference keeps the channel alive until the destructor has disconnected the handler.
        // The lock is needed because channels arrive on GStreamer's thread.
        self->remote_channels_.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
    }
    g_signal_connect(channel, "on-message-data", G_CALLBACK(&GstPeer::on_data), self);
}

std::shared_ptr<Peer> make_peer(std::shared_ptr<Pipeline> pipeline, PeerSetup setup,
                                PeerEvents events) {
    auto peer = std::make_shared<GstPeer>(std::move(pipeline), std::move(setup), std::move(events));
    // Null when webrtcbin could not be made, so callers must check before use.
    if (!peer->build()) return nullptr;
    return peer;
}

}  // namespace tamsel_media::room::janus

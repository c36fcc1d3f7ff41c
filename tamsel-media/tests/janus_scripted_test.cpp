// Rooms against a scripted media server: each test writes the server's side of the signalling
// itself, to give the adapter what a real one seldom does (refusals, broken messages, a session
// that ends). Runs in the test program's network namespace like the rest of it.

#include <cstdlib>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "janus_host.hpp"
#include "room/janus_data.hpp"
#include "room/janus_silence.hpp"
#include "support.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_testing/test_server.hpp"

namespace janus_scripted {
namespace {

using namespace media_support;
using json = nlohmann::json;
using tamsel_testing::TestServer;
using namespace std::chrono_literals;

// The sender of an event tells the client which handle it concerns, so the two handles differ. The
// raw JSON texts below spell out 7002 for the publisher and use 4242 for a handle nobody has; they
// must follow a change here.
constexpr std::uint64_t kSession = 7001;
constexpr std::uint64_t kPublisher = 7002;
constexpr std::uint64_t kSubscriber = 7003;
constexpr const char* kRoom = "room-1";
constexpr const char* kAna = "ana";

// An answer to `offer` as the media server gives one: every m-line taken, receiving what the
// offer sends, with the offer's first codec of each.
std::string answer_to(const std::string& offer) {
    // The body is built first and the head put before it at the end, because the BUNDLE line of
    // the head lists mids that are known only once the whole offer is read.
    std::istringstream in(offer);
    std::string body;
    std::vector<std::string> mids;
    std::string codec;
    for (std::string line; std::getline(in, line);) {
        // SDP lines end in CR LF and getline takes away just the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            // "m=video 9 UDP/TLS/RTP/SAVPF 96 97" gives kind "video", proto "UDP/TLS/RTP/SAVPF"
            // and first "96", and is answered with "m=video 9 UDP/TLS/RTP/SAVPF 96". `codec` holds
            // "96" until the next m-line, to pick out the attributes that belong to it.
            std::istringstream m(line.substr(2));
            std::string kind, port, proto, first;
            m >> kind >> port >> proto >> first;
            codec = first;
            body += "m=" + kind + " 9 " + proto + " " + first + "\r\n";
            body += "c=IN IP4 127.0.0.2\r\n";
            // Made-up credentials of valid form: ICE wants at least 4 characters for the first and
            // 22 for the second. No ICE or DTLS endpoint stands behind them, so the answer can be
            // read but no media flows.
            body += "a=ice-ufrag:scri\r\na=ice-pwd:scriptedscriptedscripted\r\n";
            body +=
                "a=fingerprint:sha-256 "
                "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:"
                "AA:BB:CC:DD:EE:FF\r\n";
            body += "a=setup:active\r\n";
            // A data channel has no RTCP to multiplex.
            if (kind != "application") body += "a=rtcp-mux\r\n";
        } else if (line.starts_with("a=mid:")) {
            mids.push_back(line.substr(6));
            body += line + "\r\n";
        } else if (line == "a=sendonly") {
            // Directions are seen from the answering side, so sending and receiving swap; sendrecv
            // and inactive are their own mirror image and are copied.
            body += "a=recvonly\r\n";
        } else if (line == "a=recvonly") {
            body += "a=sendonly\r\n";
        } else if (line == "a=sendrecv" || line == "a=inactive") {
            body += line + "\r\n";
        } else if (line.starts_with("a=rtpmap:" + codec + " ") ||
                   line.starts_with("a=fmtp:" + codec + " ") || line.starts_with("a=sctp-port:") ||
                   line.starts_with("a=max-message-size:")) {
            // The space after the payload type in the tests above keeps type 9 from matching the
            // attributes of type 96. Attributes of the codecs left out of the m-line are dropped
            // with them, and so is the rest of the offer.
            body += line + "\r\n";
        }
    }
    std::string head = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nt=0 0\r\na=group:BUNDLE";
    for (const auto& mid : mids) head += " " + mid;
    return head + "\r\n" + body;
}

// The server's side of one connection, written by the test.
class Script {
  public:
    explicit Script(tamsel_testing::Peer peer) : peer_(std::move(peer)) {}

    // The next message of kind `kind` from the client (keep-alives and trickle skipped); null
    // (and a failure) when another kind or nothing came.
    json take(std::string_view kind) {
        // Keep-alives and trickled candidates come when the client likes, between other messages,
        // so they are passed over. The 10 seconds start anew after each of them.
        for (;;) {
            auto text = peer_.next_text(10s);
            if (!text) {
                ADD_FAILURE() << "no " << kind << " came";
                return nullptr;
            }
            // Without exceptions, text that is not JSON becomes a discarded value; it is no
            // object, so its kind is empty and it is reported as unexpected below.
            json m = json::parse(*text, nullptr, false);
            const std::string k = m.is_object() ? m.value("janus", "") : "";
            if (k == "keepalive" || k == "trickle") continue;
            if (k != kind) {
                ADD_FAILURE() << "expected " << kind << ", got " << *text;
                return nullptr;
            }
            return m;
        }
    }
    // The next plugin message, whose body's request is `request`.
    json take_message(std::string_view request) {
        json m = take("message");
        // A null from take() has its failure recorded already and is passed on as it is.
        if (!m.is_null() && m["body"].value("request", "") != request) {
            ADD_FAILURE() << "expected a " << request << ", got " << m.dump();
            return nullptr;
        }
        return m;
    }

    void send(json m) {
        // Filled in unless the test gave a session of its own, so the tests write only what
        // matters to them.
        if (!m.contains("session_id")) m["session_id"] = kSession;
        peer_.send_text(m.dump());
    }
    void success(const json& request, json data) {
        // The client finds the request a reply belongs to by its transaction, so it is sent back
        // unchanged.
        send({{"janus", "success"}, {"transaction", request["transaction"]}, {"data", data}});
    }
    void error(const json& request, std::string reason) {
        // The code is the same for each refusal; the messages the tests expect are made from the
        // reason alone.
        send({{"janus", "error"},
              {"transaction", request["transaction"]},
              {"error", {{"code", 490}, {"reason", reason}}}});
    }
    // The acknowledgement and then the plugin's answer to a request.
    void answer(const json& request, json data, json jsep = nullptr) {
        // The acknowledgement and the answer bear the same transaction, so the client has to wait
        // on after the first. The sender is the handle the request went to, which lets this serve
        // the publisher and the subscriber alike.
        send({{"janus", "ack"}, {"transaction", request["transaction"]}});
        json m{{"janus", "event"},
               {"transaction", request["transaction"]},
               {"sender", request["handle_id"]},
               {"plugindata", {{"plugin", "janus.plugin.videoroom"}, {"data", data}}}};
        // The session description travels beside the plugin's data, not inside it.
        if (!jsep.is_null()) m["jsep"] = jsep;
        send(m);
    }
    // An event of the room that answers nothing.
    void push(json data, std::uint64_t sender = kPublisher) {
        // Without a transaction the client can route this by its sender alone.
        send({{"janus", "event"},
              {"sender", sender},
              {"plugindata", {{"plugin", "janus.plugin.videoroom"}, {"data", data}}}});
    }
    // Answers a configure that carries an offer.
    void configured(const json& request) {
        // The answer is derived from the client's own offer because SDP wants the same m-lines in
        // the same order in both.
        const std::string offer = request["jsep"].value("sdp", "");
        answer(request, {{"videoroom", "event"}, {"room", kRoom}, {"configured", "ok"}},
               {{"type", "answer"}, {"sdp", answer_to(offer)}});
    }
    // Everything up to the room: the session, the publisher's handle, the join (its answer
    // holding `joined` too) and the first offer.
    void admit(json joined = json::object()) {
        // The order is the client's: each take() fails when another kind of request comes first,
        // so this also checks the handshake. It runs on the test's thread, while the connect goes
        // on elsewhere.
        success(take("create"), {{"id", kSession}});
        success(take("attach"), {{"id", kPublisher}});
        json data{{"videoroom", "joined"},
                  {"room", kRoom},
                  {"id", kAna},
                  {"private_id", 99},
                  {"publishers", json::array()},
                  {"attendees", json::array()}};
        // Keys in `joined` replace those above: {"attendees": [cleo]} takes the place of the empty
        // list and leaves the rest.
        data.update(joined);
        answer(take_message("join"), data);
        // The client sends its first offer straight after the join, before the test has published
        // anything.
        configured(take_message("configure"));
    }

    tamsel_testing::Peer& peer() { return peer_; }

  private:
    tamsel_testing::Peer peer_;
};

// Holds one client and its outcome. enter() uses server_; tests that loop over cases make a server
// for each and replace member_, while connected_ serves them all, since each outcome is taken
// before the next start().
class ScriptedJanus : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running.
        if (janus_host::g_no_namespace) GTEST_SKIP() << *janus_host::g_no_namespace;
    }

    // Starts connecting to `server` and hands over its side once the socket is up.
    Script start(TestServer& server, std::string_view host = "127.0.0.1") {
        // Shared with the callback, which may run on another thread. The callback is set before
        // the connect, or the connection could arrive with nobody to hand it over.
        auto peer = std::make_shared<Slot<tamsel_testing::Peer>>();
        server.on_connection([peer](tamsel_testing::Peer& p) { peer->set(p); });
        // The listener keeps this log, so late events of an earlier room don't land in the log of
        // a member_ that has replaced it.
        auto log = member_.log;
        const std::string url = server.ws_url(host);
        connector_->connect(
            url, janus_host::make_token(kRoom, kAna, "Ana"), {},
            [log](room::Event e) { log->listener()(std::move(e)); },
            [connected = connected_](tamsel_media::Result<std::shared_ptr<room::Room>> r) {
                connected->set(std::move(r));
            });
        return Script(peer->take());
    }

    tamsel_media::Result<std::shared_ptr<room::Room>> connected() { return connected_->take(); }

    // In the room, with `joined` in the join's answer.
    Script enter(json joined = json::object()) {
        Script script = start(server_);
        script.admit(std::move(joined));
        auto r = connected();
        // EXPECT and not ASSERT, as a fatal check can't be used in a function that returns a
        // value. The tests check member_.room themselves before they go on.
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
        if (r) member_.room = *r;
        return script;
    }

    // Starts an operation whose result a test takes later, outliving the test if need be.
    template <class T, class Start>
    static std::shared_ptr<Slot<tamsel_media::Result<T>>> later(Start start) {
        // Waiting for the result here would never end where the same thread has still to write the
        // server's reply. The callback holds the slot too, so a late result has somewhere to go.
        auto slot = std::make_shared<Slot<tamsel_media::Result<T>>>();
        start([slot](tamsel_media::Result<T> r) { slot->set(std::move(r)); });
        return slot;
    }

    std::shared_ptr<room::Connector> connector_ =
        room::janus_connector({true, {}, room::kMediaSilence});
    TestServer server_;
    Member member_;
    std::shared_ptr<Slot<tamsel_media::Result<std::shared_ptr<room::Room>>>> connected_ =
        std::make_shared<Slot<tamsel_media::Result<std::shared_ptr<room::Room>>>>();
};

json participant(std::string id, std::string display) {
    return {{"id", std::move(id)}, {"display", std::move(display)}};
}

// Each case lets the handshake succeed up to one stage and fails it there: `before` holds the
// stages that pass, `refusal` the one that does not. The connect must end with exactly the error
// given.
TEST_F(ScriptedJanus, TheConnectFailsWhereTheServerRefuses) {
    using Step = std::function<void(Script&)>;
    const Step create = [](Script& s) { s.success(s.take("create"), {{"id", kSession}}); };
    const Step attach = [](Script& s) { s.success(s.take("attach"), {{"id", kPublisher}}); };
    // The least that counts as admitted: the client goes on to its offer although no lists of
    // publishers or attendees came.
    const Step join = [](Script& s) {
        s.answer(s.take_message("join"), {{"videoroom", "joined"}, {"id", kAna}});
    };
    struct Case {
        std::vector<Step> before;
        Step refusal;
        std::string error;
    };
    const std::vector<Case> cases{
        {{},
         [](Script& s) { s.error(s.take("create"), "Out of sessions"); },
         "the media server refused: Out of sessions"},
        {{},
         [](Script& s) { s.success(s.take("create"), json::object()); },
         "the media server gave no session"},
        {{create},
         [](Script& s) { s.error(s.take("attach"), "No such plugin"); },
         "the media server refused: No such plugin"},
        {{create},
         [](Script& s) {
             // A handle of the wrong type is treated like one that is absent, as the next case
             // shows.
             s.success(s.take("attach"), {{"id", "seven"}});
         },
         "the media server gave no handle"},
        {{create},
         [](Script& s) { s.success(s.take("attach"), json::object()); },
         "the media server gave no handle"},
        {{create, attach},
         [](Script& s) {
             // A refusal by the room comes as an ordinary event that carries an error code, and is
             // told apart from a refusal by the server: "the media room refused" against "the
             // media server refused".
             s.answer(s.take_message("join"),
                      {{"videoroom", "event"},
                       {"error_code", 433},
                       {"error", "Unauthorized (not in the allowed list)"}});
         },
         "the media room refused: Unauthorized (not in the allowed list)"},
        {{create, attach},
         [](Script& s) {
             // Neither an error nor "joined": an answer that is no clear yes does not admit.
             s.answer(s.take_message("join"), {{"videoroom", "event"}});
         },
         "the media room did not admit us"},
        {{create, attach},
         [](Script& s) {
             // The join is taken first, so the connection closes while the client waits for an
             // answer to it.
             s.take_message("join");
             s.peer().close();
         },
         "the media server closed the connection"},
        {{create, attach, join},
         [](Script& s) {
             // The room says ok but gives no session description, and without one the offer can't
             // be completed.
             s.answer(s.take_message("configure"), {{"videoroom", "event"}, {"configured", "ok"}});
         },
         "the media server sent no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh log for each case, so the check for no events below sees this case alone.
        member_ = Member{};
        TestServer server;
        Script script = start(server);
        for (const auto& step : c.before) step(script);
        c.refusal(script);
        auto r = connected();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        // A failed connect says nothing to the listener.
        EXPECT_TRUE(member_.log->events().empty());
    }
}

TEST_F(ScriptedJanus, WhatTheRoomCannotReadIsPassedOver) {
    // Cleo is there from the start, so that a message naming her would have someone to act on.
    Script script = enter({{"attendees", json::array({participant("cleo", "Cleo")})}});
    ASSERT_TRUE(member_.room);
    // From text that isn't JSON, through JSON of the wrong shape, to whole messages that concern
    // nothing of ours: an unknown transaction, and the sender 4242, whose "destroyed" and "hangup"
    // must not end this room. An error without a transaction answers no request and is passed over
    // too.
    const std::vector<std::string> unreadable{
        "{not json",
        "[1, 2, 3]",
        R"("text")",
        R"({"janus": 7})",
        R"({"janus": "error", "error": {"code": 458, "reason": "No such session"}})",
        R"({"janus": "success", "transaction": "never-sent"})",
        R"({"janus": "event", "sender": 7002, "plugindata": {"data": "not an object"}})",
        R"({"janus": "event", "sender": 4242, "plugindata": {"data": {"videoroom": "destroyed"}}})",
        R"({"janus": "event", "sender": 7002, "plugindata": {}})",
        R"({"janus": "trickle", "sender": 7002, "candidate": {"candidate": 5}})",
        R"({"janus": "trickle", "sender": 7002, "candidate": {"candidate": "candidate:1 1 UDP 1 127.0.0.2 9 typ host"}})",
        R"({"janus": "hangup", "sender": 4242})",
    };
    for (const auto& text : unreadable) script.peer().send_text(text);
    // These reach the room through the right handle, but name nobody it knows, lack an id, have
    // the wrong type or are of an unknown kind. An error code with no transaction fails no
    // request.
    for (const json& data : std::vector<json>{
             {{"videoroom", "event"}, {"error_code", 499}, {"error", "Something went wrong"}},
             {{"videoroom", "event"}, {"joining", "not an object"}},
             {{"videoroom", "event"}, {"leaving", "nobody"}},
             {{"videoroom", "event"}, {"unpublished", "nobody"}},
             {{"videoroom", "event"}, {"publishers", json::array({{{"display", "no id"}}})}},
             {{"videoroom", "talking"}},
             {{"videoroom", "something-new"}, {"id", "cleo"}},
         })
        script.push(data);
    // The room reads on: what follows still arrives, and it is the first thing reported.
    script.push({{"videoroom", "event"}, {"joining", participant("dan", "Dan")}});
    auto came = member_.log->wait_for<room::ParticipantConnected>();
    EXPECT_EQ(came[0].participant.identity, "dan");
    // Messages are handled in order, so with Dan's arrival all before it are done; a single event
    // means that none of them was reported.
    EXPECT_EQ(member_.log->events().size(), 1u);
    // Cleo and Dan. Cleo stands first and had no event of her own, since she was listed in the
    // join's answer.
    ASSERT_EQ(member_.room->remote_participants().size(), 2u);
    EXPECT_EQ(member_.room->remote_participants()[0].identity, "cleo");
    member_.leave();
}

// A display is read as the envelope when it is a JSON object with a string under "n"; anything
// else is taken whole as the name.
TEST_F(ScriptedJanus, DisplaysThatAreNotTheEnvelopeAreNames) {
    Script script = enter();
    ASSERT_TRUE(member_.room);
    struct Case {
        std::string display;
        std::string name;
        room::Attributes attributes;
    };
    // {"x":1} lacks the name and {"n":5} has a number for it, so both stay as they are written. In
    // the last case the envelope holds: the numeric "hand" is dropped, "ok" is kept, and an "m"
    // that is no list does no harm to the name.
    const std::vector<Case> cases{
        {R"({"n":"Ben","a":{"hand":"1"},"m":[]})", "Ben", {{"hand", "1"}}},
        {"Cleo Plain", "Cleo Plain", {}},
        {R"({"x":1})", R"({"x":1})", {}},
        {R"({"n":5})", R"({"n":5})", {}},
        {"", "", {}},
        {R"({"n":"Dee","a":{"hand":1,"ok":"y"},"m":"camera"})", "Dee", {{"ok", "y"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index goes into the identity, so each arrival can be matched with its case; p0 is
        // used again below.
        script.push({{"videoroom", "event"},
                     {"joining", participant("p" + std::to_string(i), cases[i].display)}});
    }
    auto came = member_.log->wait_for<room::ParticipantConnected>(cases.size());
    // Stops here when some did not arrive, because the loop below indexes by case.
    ASSERT_EQ(came.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].display);
        EXPECT_EQ(came[i].participant.identity, "p" + std::to_string(i));
        EXPECT_EQ(came[i].participant.name, cases[i].name);
        EXPECT_EQ(came[i].participant.attributes, cases[i].attributes);
    }

    // A plain name in place of the envelope: the name changes and the attributes go.
    script.push({{"videoroom", "event"}, {"id", "p0"}, {"display", "Benjamin"}});
    auto changed = member_.log->wait_for<room::AttributesChanged>();
    EXPECT_EQ(changed[0].participant.name, "Benjamin");
    EXPECT_TRUE(changed[0].participant.attributes.empty());
    // An attribute that went is reported under its key with an empty value; this is how a listener
    // tells removal from no change.
    EXPECT_EQ(changed[0].changed, (room::Attributes{{"hand", ""}}));
    member_.leave();
}

// The four replies cover each way a request can fail: an error with a reason, one without, a
// refusal by the room, and an event that lacks the room's data.
TEST_F(ScriptedJanus, ARefusedChangeFailsAndChangesNothing) {
    Script script = enter();
    ASSERT_TRUE(member_.room);
    struct Case {
        std::function<void(Script&, const json&)> reply;
        std::string error;
    };
    const std::vector<Case> cases{
        {[](Script& s, const json& r) { s.error(r, "Unauthorized request"); },
         "the media server refused: Unauthorized request"},
        {[](Script& s, const json& r) {
             // Written out, since error() puts in a reason.
             s.send({{"janus", "error"}, {"transaction", r["transaction"]}});
         },
         "the media server refused: no reason"},
        {[](Script& s, const json& r) {
             s.answer(r, {{"videoroom", "event"}, {"error_code", 436}, {"error", "Not published"}});
         },
         "the media room refused: Not published"},
        {[](Script& s, const json& r) {
             // Bears the right transaction, so it does end the request, but there is nothing in it
             // to show that the change was made.
             s.send({{"janus", "event"}, {"transaction", r["transaction"]}});
         },
         "the media server answered without the room's data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Started without waiting: the reply that completes it is written by this same thread a
        // few lines on.
        auto done = later<std::monostate>([&](auto d) {
            member_.room->set_attributes({{"hand", "1"}}, d);
        });
        const json request = script.take_message("configure");
        // take_message() gives null after a failure, and indexing a constant null would throw.
        ASSERT_FALSE(request.is_null());
        c.reply(script, request);
        auto r = done->take();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // Four attempts to raise the hand and no event: a change is not reported before the room
    // accepts it.
    EXPECT_TRUE(member_.log->of<room::AttributesChanged>().empty());
    // The next change starts from what the room last accepted.
    auto done = later<std::monostate>([&](auto d) {
        member_.room->set_attributes({{"seen", "1"}}, d);
    });
    const json request = script.take_message("configure");
    const json display = json::parse(request["body"].value("display", ""), nullptr, false);
    // Attributes travel inside the display, under "a". A hand kept from the refused attempts would
    // show up here beside "seen".
    EXPECT_EQ(display["a"], json({{"seen", "1"}}));
    script.answer(request, {{"videoroom", "event"}, {"configured", "ok"}});
    EXPECT_TRUE(done->take().ok());
    member_.leave();
}

// However the session ends, the listener gets one Closed with a reason, and the room object stays
// usable enough to refuse further work.
TEST_F(ScriptedJanus, TheServerEndingTheSessionLeavesTheRoom) {
    struct Case {
        std::function<void(Script&)> end;
        std::string reason;
    };
    // An orderly close and a reset give different reasons. The third case sends 2 << 20 =
    // 2,097,152 spaces: unreadable text alone is passed over, as an earlier test shows, so it is
    // the size that breaks this connection.
    const std::vector<Case> cases{
        {[](Script& s) { s.peer().close(); }, "the media server closed the connection"},
        {[](Script& s) { s.peer().reset(); }, "the connection to the media server broke"},
        {[](Script& s) { s.peer().send_text(std::string(2 << 20, ' ')); },
         "the connection to the media server broke"},
        {[](Script& s) {
             // Names no handle, as it concerns the whole session.
             s.send({{"janus", "timeout"}});
         },
         "the media session timed out"},
        {[](Script& s) {
             s.push({{"videoroom", "destroyed"}, {"room", kRoom}});
         },
         "the huddle has ended"},
        {[](Script& s) {
             // "ok" in place of an identity means that we are the one leaving; with the reason
             // "kicked" it was not our doing.
             s.push({{"videoroom", "event"}, {"leaving", "ok"}, {"reason", "kicked"}});
         },
         "removed from the huddle"},
        {[](Script& s) {
             // The same message from the unknown handle 4242 is ignored in an earlier test; from
             // the publisher's handle it ends the room.
             s.send({{"janus", "hangup"}, {"sender", kPublisher}});
         },
         "the media connection ended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        member_ = Member{};
        TestServer server;
        Script script = start(server);
        // With Cleo in the room, reporting the departure of the others on closing would add an
        // event, and the count below would catch it.
        script.admit({{"attendees", json::array({participant("cleo", "Cleo")})}});
        auto r = connected();
        ASSERT_TRUE(r.ok());
        member_.room = *r;
        c.end(script);
        auto closed = member_.log->wait_for<room::Closed>();
        // Just the start is compared, since a reason may go on with details.
        EXPECT_TRUE(closed[0].reason.starts_with(c.reason)) << closed[0].reason;
        // Closed is the last event, and the only one.
        EXPECT_EQ(member_.log->events().size(), 1u);
        // A call on a closed room still gets its callback; no reply is scripted, so the failure
        // has to come from the client itself.
        auto sent = later<std::monostate>([&](auto d) {
            member_.room->publish_data({bytes("x"), "t", true, {}}, d);
        });
        EXPECT_EQ(sent->take().error(), "not connected");
        // Leaving afterwards reports nothing more.
        member_.leave();
        EXPECT_EQ(member_.log->of<room::Closed>().size(), 1u);
    }
}

TEST_F(ScriptedJanus, OnlyStreamsThisClientDecodesAreSubscribed) {
    Script script = enter();
    ASSERT_TRUE(member_.room);
    const auto stream = [](const char* mid, const char* type, const char* codec) {
        // A data stream has no codec, so an empty one leaves the key out of the message
        // altogether.
        json s{{"mid", mid}, {"type", type}};
        if (*codec) s["codec"] = codec;
        return s;
    };
    // Nothing to decode: no subscription starts.
    json h264 = participant("hal", "Hal");
    // Had the client attached a subscriber for Hal, the attach taken below would be his and the
    // streams of its join would name him.
    h264["streams"] = json::array({stream("0", "video", "h264"), stream("1", "audio", "g722")});
    script.push({{"videoroom", "event"}, {"publishers", json::array({h264})}});
    json mixed = participant("mia", "Mia");
    // Streams 0 (h264) and 3 (pcmu) are to be left out; 1 (opus), 2 (vp8) and 4 (data) remain.
    mixed["streams"] = json::array({stream("0", "video", "h264"), stream("1", "audio", "opus"),
                                    stream("2", "video", "vp8"), stream("3", "audio", "pcmu"),
                                    stream("4", "data", "")});
    script.push({{"videoroom", "event"}, {"publishers", json::array({mixed})}});
    // Subscribing uses a second handle, attached once there is something to receive, and so has an
    // id of its own.
    script.success(script.take("attach"), {{"id", kSubscriber}});
    const json join = script.take_message("join");
    ASSERT_FALSE(join.is_null());
    EXPECT_EQ(join["body"]["ptype"], "subscriber");
    EXPECT_EQ(join["body"]["streams"], json::parse(R"([{"feed":"mia","mid":"1"},
        {"feed":"mia","mid":"2"},{"feed":"mia","mid":"4"}])"));
    // The subscription is refused, which must cost the tracks alone and not the participants or
    // the room.
    script.answer(join, {{"videoroom", "event"}, {"error_code", 428}, {"error", "No such feed"}});
    // Both are in the room all the same.
    auto came = member_.log->wait_for<room::ParticipantConnected>(2);
    EXPECT_EQ(came[0].participant.identity, "hal");
    EXPECT_EQ(came[1].participant.identity, "mia");
    EXPECT_TRUE(member_.log->of<room::TrackSubscribed>().empty());
    member_.leave();
}

TEST_F(ScriptedJanus, TalkingAndStoppingMakeTheActiveSpeakers) {
    Script script = enter({{"attendees", json::array({participant("cleo", "Cleo")})}});
    ASSERT_TRUE(member_.room);
    const auto talk = [&](const char* what, const char* id) {
        script.push({{"videoroom", what}, {"room", kRoom}, {"id", id}});
    };
    // Cleo starts, Ana joins her, Ana's repeat is no change, Cleo stops, Cleo starts again and
    // then leaves while still talking. That makes six messages about talking or leaving and five
    // changes.
    talk("talking", "cleo");
    talk("talking", kAna);
    talk("talking", kAna);  // no change
    talk("stopped-talking", "cleo");
    talk("talking", "cleo");
    script.push({{"videoroom", "event"}, {"leaving", "cleo"}});
    // of() looks at what the log holds now, so the test first waits for the last message to be
    // handled; the change of speakers it causes has to be in the log by then.
    member_.log->wait_for<room::ParticipantDisconnected>();
    std::vector<std::vector<std::string>> seen;
    for (const auto& e : member_.log->of<room::ActiveSpeakersChanged>()) {
        std::vector<std::string> ids;
        for (const auto& p : e.speakers) ids.push_back(p.identity);
        seen.push_back(ids);
    }
    // Speakers stand in the order they began: Cleo comes back behind Ana. The last list is the
    // result of her leaving without having stopped.
    const std::vector<std::vector<std::string>> expected{
        {"cleo"}, {"cleo", kAna}, {kAna}, {kAna, "cleo"}, {kAna}};
    EXPECT_EQ(seen, expected);
    const auto first = member_.log->of<room::ActiveSpeakersChanged>()[0];
    // Speakers are full participants, with the name known from the join, though the message held
    // just an id.
    EXPECT_EQ(first.speakers[0].name, "Cleo");
    member_.leave();
}

// A room over TLS reaches only a server whose certificate the machine trusts (the test CA,
// trusted for this program alone) for the host it was asked for.
TEST_F(ScriptedJanus, SecureRoomsCheckTheCertificate) {
    struct Case {
        TestServer::Tls tls;
        std::string host;
        std::optional<std::string> sent_name;  // none: the connect fails
    };
    const std::vector<Case> cases{
        {TestServer::Tls::trusted, "localhost", "localhost"},
        // An address is checked against the certificate but not sent as a name.
        {TestServer::Tls::trusted, "127.0.0.1", ""},
        {TestServer::Tls::untrusted, "localhost", std::nullopt},
        {TestServer::Tls::wrong_host, "localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tls));
        SCOPED_TRACE(c.host);
        TestServer server(c.tls);
        const std::string url = server.ws_url(c.host);
        ASSERT_TRUE(url.starts_with("wss://"));
        // The handshake fails before the server has a connection to hand over, so start() would
        // wait for it in vain. The result is awaited directly, with no script.
        if (!c.sent_name) {
            auto r = await<std::shared_ptr<room::Room>>([&](auto done) {
                connector_->connect(
                    url, janus_host::make_token(kRoom, kAna, "Ana"), {}, [](room::Event) {}, done);
            });
            // The untrusted certificate and the one for another host end in the same kind of
            // error.
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.error().starts_with("the media server can't be reached")) << r.error();
            continue;
        }
        Script script = start(server, c.host);
        script.admit();
        auto r = connected();
        ASSERT_TRUE(r.ok()) << r.error();
        member_.room = *r;
        // One entry for the one connection. For an address the entry is an empty string, because
        // the name extension of TLS carries host names and no addresses.
        EXPECT_EQ(server.server_names(), std::vector<std::string>{*c.sent_name});
        member_.leave();
    }
}

// The publisher's connection failing (the media server unreachable on the one path it gave)
// ends the room as a failure, where nothing else would say so.
TEST_F(ScriptedJanus, AFailedConnectionEndsTheRoom) {
    Script script = enter();
    ASSERT_TRUE(member_.room);
    // Nothing listens there: every check fails, and no other candidate is to come.
    script.send({{"janus", "trickle"},
                 {"sender", kPublisher},
                 {"candidate",
                  {{"sdpMLineIndex", 0},
                   {"candidate", "candidate:1 1 udp 2015363327 127.0.0.2 9 typ host"}}}});
    // Says that no more candidates follow. Without it the client would have to keep hoping for
    // another path, and could not call the connection failed.
    script.send(
        {{"janus", "trickle"}, {"sender", kPublisher}, {"candidate", {{"completed", true}}}});
    // A longer wait than usual: ICE repeats its checks for a good while before it gives up.
    ASSERT_TRUE(
        tamsel_testing::wait_until([&] { return !member_.log->of<room::Closed>().empty(); }, 60s));
    EXPECT_EQ(member_.log->of<room::Closed>()[0].reason, "the media connection failed");
    member_.leave();
}

TEST(JanusSilence, AFeedIsSilentWhenNoneOfItsUnmutedTracksBringsMedia) {
    using Clock = std::chrono::steady_clock;
    // An arbitrary start, away from the clock's zero; the cases count milliseconds from it. All
    // are judged at 20000 with a bound of 10000, so what happened before 10000 is too long ago.
    const Clock::time_point t0{std::chrono::seconds(1000)};
    constexpr auto kBound = std::chrono::milliseconds(10000);
    const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    struct Case {
        const char* what;
        std::vector<room::Hearing> tracks;
        std::set<std::string> silent;
    };
    // A track holds its feed, whether it is muted, since when media is awaited and when it was
    // last heard. The later of the two times counts: awaited from 15000 and heard at 1000 is 5
    // seconds, within the bound, while awaited from 0 and heard at 9000 is 11 seconds and silent.
    // Muted tracks are left out, and one live track is enough to keep a feed from being silent.
    const std::vector<Case> cases{
        {"heard within the bound", {{"ana", false, at(0), at(15000)}}, {}},
        {"heard longer ago than the bound", {{"ana", false, at(0), at(9000)}}, {"ana"}},
        {"never heard, awaited within the bound", {{"ana", false, at(12000), std::nullopt}}, {}},
        {"never heard, awaited for longer", {{"ana", false, at(0), std::nullopt}}, {"ana"}},
        {"unmuted a moment ago after a long pause", {{"ana", false, at(15000), at(1000)}}, {}},
        {"muted", {{"ana", true, at(0), std::nullopt}}, {}},
        {"one track of two still sends",
         {{"ana", false, at(0), at(1000)}, {"ana", false, at(0), at(19000)}},
         {}},
        {"the muted camera of someone whose microphone stopped",
         {{"ana", true, at(0), std::nullopt}, {"ana", false, at(0), at(2000)}},
         {"ana"}},
        {"each feed on its own",
         {{"ana", false, at(0), at(19000)}, {"ben", false, at(0), at(3000)}},
         {"ben"}},
        {"nothing received", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(room::silent_feeds(c.tracks, at(20000), kBound), c.silent) << c.what;
}

TEST(JanusData, MessagesAreReadOnlyWhole) {
    namespace janus = tamsel_media::room::janus;
    // An empty vector stands for a message that could not be written; the checks that follow would
    // then fail.
    const auto frame = [](std::string topic, std::size_t size) {
        auto bytes = janus::write_data(topic, std::vector<std::uint8_t>(size, 'x'));
        return bytes ? *bytes : std::vector<std::uint8_t>{};
    };
    auto react = frame("tamsel.react", 4);
    auto read = janus::read_data(react);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->topic, "tamsel.react");
    EXPECT_EQ(read->payload, std::vector<std::uint8_t>(4, 'x'));
    // Unknown topics and empty ones are the reader's to judge.
    EXPECT_EQ(janus::read_data(frame("", 0))->topic, "");

    // A message is two bytes of header, the topic and the payload. With the one letter "t" that
    // leaves kMaxData - 3 for the payload, and the whole is exactly kMaxData, which is still
    // allowed.
    auto largest = frame("t", janus::kMaxData - 3);
    ASSERT_EQ(largest.size(), janus::kMaxData);
    EXPECT_TRUE(janus::read_data(largest));
    auto too_large = largest;
    // One byte over the limit, in a message otherwise whole.
    too_large.push_back('x');
    auto other_version = react;
    // The first byte is the version of the format; a reader must refuse one it does not know
    // rather than guess at the rest.
    other_version[0] = 2;
    auto cut_topic = react;
    // Five bytes are the header and three of the topic's twelve letters, so the length given
    // points past the end.
    cut_topic.resize(5);
    // The first two are shorter than the header itself: nothing at all, and a version without a
    // topic length.
    for (const auto& bad :
         std::vector<std::vector<std::uint8_t>>{{}, {1}, too_large, other_version, cut_topic}) {
        EXPECT_FALSE(janus::read_data(bad)) << bad.size();
    }
    // 256 is one more than a length of one byte can hold.
    EXPECT_EQ(janus::write_data(std::string(256, 't'), {}).error(), "topic too long");
    // Two bytes of header, one of topic and kMaxData - 2 of payload make kMaxData + 1, so the
    // writer refuses what the reader would not take.
    EXPECT_EQ(janus::write_data("t", std::vector<std::uint8_t>(janus::kMaxData - 2)).error(),
              "data too large");
}

}  // namespace
}  // namespace janus_scripted

/*
 * Runs huddles on a separate media server and keeps ws_.calls in step with it. A join request goes
 * through admit, which opens the room or lets the user's token into it and then records the call;
 * a watcher thread compares each call with its room, updates the participants, stops old rings and
 * ends empty calls. An optional bot thread starts a call through the same admit. media_ guards the
 * links and the bot's state, ws_.mutex the calls. Where both are needed media_ comes first, and
 * ws_.mutex is not held while talking to the media server.
 */
#include "huddles.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "encode.hpp"
#include "log_target.hpp"
#include "rpc_args.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_devserver {

namespace {

using namespace std::chrono_literals;
using tamsel_testing::MsgpackBuilder;
using tamsel_testing::MsgpackValue;
using json = nlohmann::json;

// The pause between two looks at the rooms, so arrivals, departures and ring timeouts are noticed
// up to about a second late.
constexpr auto kLookEvery = 1s;
constexpr auto kHandAfter = 2s;

// The URL alphabet without "=" padding: a last group of one byte gives two characters and one of
// two bytes gives three. The single byte 0xff becomes "_w", from the six-bit values 63 and 48. The
// reserve rounds up, so 16 bytes reserve exactly the 22 characters they need.
std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = bytes[i] << 16;
        for (int shift : {18, 12}) out += kAlphabet[(n >> shift) & 63];
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
    }
    return out;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool has(const std::vector<Uuid>& list, const Uuid& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// One line of JSON. Invalid UTF-8, which a user or channel name may hold, is replaced instead of
// making dump throw.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Joins a prefix, the readable claims and 16 random bytes with dots. The random part makes each
// token different even for the same user and room, so a token works only once it has been given to
// the room by allow or create_room.
std::string call_token(const std::string& room, const std::string& identity,
                       const std::string& name) {
    std::array<std::uint8_t, 16> secret;
    random_bytes(secret);
    const std::string claims = dump({{"room", room}, {"identity", identity}, {"name", name}});
    return "tamsel1." + base64url(bytes_of(claims)) + "." + base64url(secret);
}

// The HMAC-SHA256 of the room name under the admin key, as 64 hex digits. Being derived rather
// than random, it comes out the same after a restart with the same key, which is what lets admit
// destroy a room left from an earlier run.
std::string room_secret(const std::string& admin_key, const std::string& room) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), admin_key.data(), static_cast<int>(admin_key.size()),
         reinterpret_cast<const unsigned char*>(room.data()), room.size(), mac.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 0xf];
    }
    return out;
}

// The object under "a" holds "hand" only while the hand is up; lowered, it is empty rather than
// set to "0".
std::string display_text(const std::string& name, bool hand) {
    return dump(
        {{"n", name}, {"a", hand ? json{{"hand", "1"}} : json::object()}, {"m", json::array()}});
}

Huddles::Huddles(Workspace& ws, media::Endpoint at, std::string admin_key,
                 std::optional<std::chrono::seconds> bot_after)
    : ws_(ws), at_(std::move(at)), admin_key_(std::move(admin_key)), bot_after_(bot_after) {
    // The threads start in the body, after the members they use have been initialised. Without
    // bot_after there is no second thread, hence the joinable check in the destructor.
    watcher_ = std::thread([this] { watch(); });
    if (bot_after_) bot_ = std::thread([this] { call_the_first_user(); });
}

Huddles::~Huddles() {
    {
        // The flag is set under the mutex the waiters use, so a thread just about to sleep can't
        // miss it.
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    // Both threads are joined before media_ is taken: they lock it themselves, so holding it here
    // could block them, and this join, for good.
    watcher_.join();
    if (bot_.joinable()) bot_.join();
    std::lock_guard media(media_);
    caller_.reset();
    // A media server that went away took its rooms along.
    if (!admin_ || admin_->broken()) return;
    std::vector<std::pair<std::string, std::string>> rooms;
    {
        // The secrets are copied and the calls dropped under the lock, and the rooms destroyed
        // after it is released. A failure is logged and the next room still gets its turn.
        std::lock_guard lock(ws_.mutex);
        for (const auto& [channel, h] : ws_.calls) rooms.emplace_back(uuid_text(channel), h.secret);
        ws_.calls.clear();
    }
    for (const auto& [room, secret] : rooms) {
        try {
            admin_->destroy_room(room, secret);
        } catch (const media::MediaError& e) {
            tamsel_core::log::warn(kTarget, "destroying a media room failed", {{"err", e.what()}});
        }
    }
}

// True means the server is stopping and the calling thread should return; false means the time has
// passed. The predicate also covers a stop set before the wait began and spurious wake-ups.
bool Huddles::wait(std::chrono::steady_clock::duration d) {
    std::unique_lock lock(stop_mutex_);
    return stop_changed_.wait_for(lock, d, [&] { return stopping_; });
}

// Opens the link on first use and again after it broke. The caller must hold media_ and be ready
// for a MediaError. The old link is dropped first, so a failed open leaves none and the next call
// tries again.
media::Link& Huddles::admin() {
    if (!admin_ || admin_->broken()) {
        admin_.reset();
        admin_ = media::Link::open(at_);
    }
    return *admin_;
}

// A Refusal reaches the client with its code and message; any other exception is answered as a
// bare "internal", with the detail kept to the log. A request without "args" is read as having an
// empty map.
Bytes Huddles::answer_join(const Session& session, std::uint32_t id, const MsgpackValue& request) {
    static const MsgpackValue kNoArgs = [] {
        MsgpackValue v;
        v.kind = MsgpackValue::Kind::map;
        return v;
    }();
    const MsgpackValue* raw = request.get("args");
    try {
        const Args args(raw ? *raw : kNoArgs);
        const Admission admission = admit(session.user, args.id("channel"));
        MsgpackBuilder b;
        b.map(3).str("url").str(at_.url);
        b.str("token").str(admission.token).str("room").str(admission.room);
        return encode::ok(id, "call_token", b.bytes());
    } catch (const Refusal& r) {
        tamsel_core::log::debug(kTarget, "request refused",
                                {{"op", "join_call"}, {"code", r.code}, {"err", r.message}});
        return encode::err(id, encode::rpc_error(r.code, r.message));
    } catch (const std::exception& e) {
        tamsel_core::log::error(kTarget, "request failed",
                                {{"op", "join_call"}, {"err", e.what()}});
        return encode::err(id, encode::rpc_error("internal"));
    }
}

// Checks membership, gets the token into the room, then records the call. media_ is held
// throughout, so the watcher can't take the room away between the last two steps, and a call is
// announced only once its room exists. Media failures leave as a Refusal, like the membership
// checks.
Huddles::Admission Huddles::admit(const Uuid& user, const Uuid& channel) {
    std::lock_guard media(media_);
    std::string name;
    std::string description;
    std::optional<std::string> secret;
    {
        std::lock_guard lock(ws_.mutex);
        const Channel* ch = ws_.channel(channel);
        if (!ch) throw Refusal::not_found("channel");
        if (!ch->has_member(user)) throw Refusal::forbidden("You're not a member of this channel.");
        name = ws_.users.at(user).name;
        description = ch->name.empty() ? "conversation" : ch->name;
        // A stored secret means a running call, whose room has to allow the token; without one a
        // room is created with the token already in its list.
        if (const auto h = ws_.calls.find(channel); h != ws_.calls.end()) secret = h->second.secret;
    }
    const std::string room = uuid_text(channel);
    const std::string identity = uuid_text(user);
    const std::string token = call_token(room, identity, name);
    std::string made;
    try {
        media::Link& link = admin();
        if (secret) {
            try {
                // The media server admits one participant per identity: an older one (a
                // connection that is gone, another device) makes way.
                for (const auto& p : link.participants(room))
                    if (p.id == identity) link.kick(room, *secret, identity);
                link.allow(room, *secret, token);
            } catch (const media::MediaError& e) {
                if (e.code != media::kNoSuchRoom) throw;
                // The media server lost the room (it started again): that call is over.
                std::lock_guard lock(ws_.mutex);
                end_call(ws_, channel);
                // Without a secret the next branch runs as if there had been no call and opens a
                // fresh room. Other media errors were rethrown above and end the request.
                secret.reset();
            }
        }
        if (!secret) {
            made = room_secret(admin_key_, room);
            try {
                link.create_room({room, description, made, admin_key_, {token}});
            } catch (const media::MediaError& e) {
                if (e.code != media::kRoomExists) throw;
                // A room left from before this server started (it ended without closing its
                // rooms): whoever is still in it is in no call of ours, so it starts anew.
                tamsel_core::log::info(kTarget, "replacing a media room left from before",
                                       {{"channel", room}});
                link.destroy_room(room, made);
                link.create_room({room, description, made, admin_key_, {token}});
            }
        }
    } catch (const media::MediaError& e) {
        tamsel_core::log::warn(kTarget, "admitting to a media room failed", {{"err", e.what()}});
        // Code 0 is treated as no contact with the server, any other code as its refusal.
        throw Refusal::invalid(e.code == 0 ? "The media server can't be reached."
                                           : "The media server refused the huddle.");
    }

    std::lock_guard lock(ws_.mutex);
    // Looked up again, as the lock was released during the media traffic and an iterator from
    // before could be stale.
    auto it = ws_.calls.find(channel);
    if (it == ws_.calls.end()) {
        const Channel& ch = ws_.channels.at(channel);
        Huddle h;
        h.id = random_uuid();
        h.channel = channel;
        h.started_at = ws_.now();
        h.started_by = user;
        h.secret = made;
        // Only direct and group conversations ring, and everyone but the starter: if A starts a
        // huddle in a group of A, B and C, then B and C ring. Other channels just show the call.
        if (ch.kind == ChannelKind::dm || ch.kind == ChannelKind::group) {
            for (const auto& m : ch.members)
                if (m != user) h.ringing.push_back(m);
            h.rung_at = Huddle::Clock::now();
        }
        it = ws_.calls.emplace(channel, std::move(h)).first;
        push_call(ws_, it->second);
        if (!it->second.ringing.empty()) push_ring(ws_, it->second, user);
        tamsel_core::log::info(kTarget, "huddle started",
                               {{"channel", room}, {"by", ws_.users.at(user).handle}});
    }
    Huddle& h = it->second;
    // One entry per user, with the time renewed on a repeated join. It keeps the call alive until
    // the user is seen in the room or kArrivalFor has passed; participants is filled by look_at,
    // not here.
    std::erase_if(h.expected, [&](const auto& e) { return e.first == user; });
    h.expected.emplace_back(user, Huddle::Clock::now());
    // Answered: the user's other connections stop ringing.
    if (std::erase(h.ringing, user) > 0) push_ring_stopped(ws_, h, {user}, user);
    return {token, room};
}

// Copies the ids and releases the lock before looking, because look_at takes media_ first and
// holding ws_.mutex here would reverse that order. The call id goes along with the channel so that
// a newer call there isn't taken for this one.
void Huddles::watch() {
    while (!wait(kLookEvery)) {
        std::vector<std::pair<Uuid, Uuid>> running;
        {
            std::lock_guard lock(ws_.mutex);
            for (const auto& [channel, h] : ws_.calls) running.emplace_back(channel, h.id);
        }
        for (const auto& [channel, call] : running) look_at(channel, call);
    }
}

// One round for one call: ask the room who is present, bring the call up to date under ws_.mutex,
// then act on the media server with the lock released.
void Huddles::look_at(const Uuid& channel, const Uuid& call) {
    std::lock_guard media(media_);
    const std::string room = uuid_text(channel);
    std::vector<media::Participant> present;
    bool gone = false;
    try {
        present = admin().participants(room);
    } catch (const media::MediaError& e) {
        // Any error but a missing room says nothing about who is inside, so the call stays as it
        // was until the next round.
        if (e.code != media::kNoSuchRoom) {
            tamsel_core::log::debug(kTarget, "looking into a media room failed",
                                    {{"err", e.what()}});
            return;
        }
        gone = true;
    }
    bool hang_up = false;
    bool ended = false;
    std::string secret;
    {
        std::lock_guard lock(ws_.mutex);
        const auto it = ws_.calls.find(channel);
        if (it == ws_.calls.end() || it->second.id != call) return;
        Huddle& h = it->second;
        const auto now = Huddle::Clock::now();
        // Identities are the user ids that admit put in the tokens. Those that don't parse or
        // belong to no known user are ignored, and a repeated one counts once.
        std::vector<Uuid> inside;
        for (const auto& p : present)
            if (const auto id = parse_uuid(p.id); id && ws_.user(*id) && !has(inside, *id))
                inside.push_back(*id);
        std::erase_if(h.expected, [&](const auto& e) {
            return has(inside, e.first) || now - e.second > kArrivalFor;
        });
        // In the order they came.
        std::vector<Uuid> next;
        // Those already listed keep their places and newcomers go to the end: with A, B, C listed
        // and C, D, A in the room, the result is A, C, D.
        for (const auto& u : h.participants)
            if (has(inside, u)) next.push_back(u);
        for (const auto& u : inside)
            if (!has(next, u)) next.push_back(u);
        // Clients hear of it only when the list has changed, not every second. A room that is gone
        // is left to the ending below.
        if (!gone && next != h.participants) {
            h.participants = std::move(next);
            push_call(ws_, h);
        }
        if (!h.ringing.empty() && now - h.rung_at >= kRingFor) {
            // Sent before the list is cleared, since the list names those who have to stop
            // ringing.
            push_ring_stopped(ws_, h, h.ringing, std::nullopt);
            h.ringing.clear();
        }
        if (caller_ && caller_->call == h.id) {
            const bool in = has(h.participants, caller_->user);
            // Once the called user has been in, met stays true. Until then the bot stays while
            // they ring or are expected after answering; afterwards it stays only while they are
            // inside. The ring timeout above runs first, so an unanswered call is hung up in the
            // same round.
            caller_->met = caller_->met || in;
            const bool coming =
                in || has(h.ringing, caller_->user) ||
                std::any_of(h.expected.begin(), h.expected.end(),
                            [&](const auto& e) { return e.first == caller_->user; });
            hang_up = caller_->met ? !in : !coming;
            if (hang_up)
                std::erase_if(h.expected,
                              [&](const auto& e) { return e.first == caller_->person; });
        }
        // A ring alone doesn't keep a call alive: someone must be inside or expected. A new call
        // has no participants yet but has its starter in expected, so it survives its first
        // rounds.
        ended = gone || (h.participants.empty() && h.expected.empty());
        secret = h.secret;
    }
    // Done outside ws_.mutex, as dropping the caller gives up its media link. The room may still
    // list the bot in this round, in which case a later one finds it empty and ends the call.
    if (caller_ && caller_->call == call && (hang_up || ended)) {
        tamsel_core::log::info(kTarget, "the huddle bot hangs up", {{"channel", room}});
        caller_.reset();
    }
    if (!ended) return;
    // The room goes first, so that whoever hears of the end finds it gone; nobody is admitted
    // meanwhile, as admitting takes media_ too.
    if (!gone) {
        try {
            admin().destroy_room(room, secret);
        } catch (const media::MediaError& e) {
            tamsel_core::log::warn(kTarget, "destroying a media room failed", {{"err", e.what()}});
        }
    }
    std::lock_guard lock(ws_.mutex);
    const auto it = ws_.calls.find(channel);
    // The lock was released while the room was destroyed, so the call is checked again before it
    // is ended.
    if (it == ws_.calls.end() || it->second.id != call) return;
    end_call(ws_, channel);
    tamsel_core::log::info(kTarget, "huddle ended", {{"channel", room}});
}

// The bot's thread: it plays the other person in the first user's first two-person conversation,
// starts a huddle there as a client would, joins the room and raises its hand a little later. Each
// failure is logged and ends the thread without affecting the rest.
void Huddles::call_the_first_user() {
    if (wait(*bot_after_)) return;
    Uuid user{};
    Uuid person{};
    Uuid channel{};
    std::string name;
    {
        std::lock_guard lock(ws_.mutex);
        bool found = false;
        if (!ws_.user_order.empty()) {
            user = ws_.user_order.front();
            for (const auto& id : ws_.channel_order) {
                const Channel& ch = ws_.channels.at(id);
                // Exactly two members are required, so that there is another person to play.
                if (ch.kind != ChannelKind::dm || ch.members.size() != 2 || !ch.has_member(user))
                    continue;
                person = ch.members[0] == user ? ch.members[1] : ch.members[0];
                channel = id;
                found = true;
                break;
            }
        }
        if (!found) {
            tamsel_core::log::warn(kTarget, "the huddle bot finds no conversation to call in");
            return;
        }
        name = ws_.users.at(person).name;
    }
    Admission admission;
    try {
        // Called before media_ is taken below, because admit locks it itself. The watcher may run
        // in between, which is why the call is looked up again afterwards.
        admission = admit(person, channel);
    } catch (const Refusal& r) {
        tamsel_core::log::warn(kTarget, "the huddle bot cannot start a huddle",
                               {{"err", r.message}});
        return;
    }
    Uuid call{};
    {
        std::lock_guard media(media_);
        {
            std::lock_guard lock(ws_.mutex);
            const auto h = ws_.calls.find(channel);
            if (h == ws_.calls.end()) return;
            call = h->second.id;
        }
        try {
            // The bot joins over a link of its own, apart from admin_, and caller_ owns it from
            // then on. If joining fails the link is dropped, and the watcher ends the call once
            // the bot's expected arrival has run out.
            auto link = media::Link::open(at_);
            link->join(admission.room, uuid_text(person), display_text(name, false),
                       admission.token);
            caller_ = Caller{person, user, channel, call, std::move(link), false};
        } catch (const media::MediaError& e) {
            tamsel_core::log::warn(kTarget, "the huddle bot cannot join", {{"err", e.what()}});
            return;
        }
    }
    tamsel_core::log::info(kTarget, "the huddle bot is calling", {{"channel", admission.room}});
    if (wait(kHandAfter)) return;
    std::lock_guard media(media_);
    // During the wait the watcher may have hung up and cleared caller_, so it is checked under
    // media_ before its link is used.
    if (!caller_ || caller_->call != call) return;
    try {
        caller_->link->set_display(display_text(name, true));
        // A reaction travels as data beside the media, which this participant has none of.
        tamsel_core::log::info(kTarget, "the huddle bot raised its hand");
    } catch (const media::MediaError& e) {
        tamsel_core::log::warn(kTarget, "the huddle bot cannot raise its hand",
                               {{"err", e.what()}});
    }
}

}  // namespace tamsel_devserver

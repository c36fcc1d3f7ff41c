// The picker: the ScreenCast portal's dialog where the desktop has one, else the chooser, which
// asks among the X display's screens and windows. Each pick runs on a thread of its own,
// waiting for the portal's answers; the sessions' Closed signals are served by one long-lived
// thread.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

#include "capture/portal.hpp"
#include "capture/screen_parts.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_media::screen {

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kWindow = 2;
constexpr std::uint32_t kCursorEmbedded = 2;

// On Linux the main thread's id equals the process id, so the two calls settle it without an id
// stored at startup.
bool on_main_thread() {
    return ::gettid() == ::getpid();
}

// The thread that serves the portals' signals; made on first use, it runs for the process.
GMainContext* signal_context() {
    static GMainContext* context = [] {
        GMainContext* made = g_main_context_new();
        // Shared with the thread, because the waiting caller may return and drop its copy while
        // set_value is still finishing on the other side.
        auto ready = std::make_shared<std::promise<void>>();
        auto started = ready->get_future();
        std::thread([made, ready] {
            ::pthread_setname_np(::pthread_self(), "tamsel.screen");
            // GDBus delivers a signal to the context that was the thread default where the
            // subscription was made, so this must be in place before ready lets the first caller
            // through.
            g_main_context_push_thread_default(made);
            GMainLoop* loop = g_main_loop_new(made, FALSE);
            ready->set_value();
            g_main_loop_run(loop);
        }).detach();
        started.wait();
        return made;
    }();
    return context;
}

// Runs on the signal thread. The data is the heap-held share of Closed that watch_closed made for
// this subscription.
void on_closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, gpointer data) {
    (*static_cast<std::shared_ptr<Closed>*>(data))->fire();
}

// GDBus calls this once it is finished with the subscription, so the share outlives the last
// on_closed_signal call.
void release_closed(gpointer data) {
    delete static_cast<std::shared_ptr<Closed>*>(data);
}

// One pick, from present() to its answer. The pick's thread and the main thread share it:
// cancelling pending is how the main thread tells the other to end without delivering.
struct Attempt {
    portal::Pending pending;
};

// Guards both current_attempt() and current_chooser(), whose references may be read or changed
// only while it is held.
std::mutex& attempt_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<Attempt>& current_attempt() {
    static std::shared_ptr<Attempt> attempt;
    return attempt;
}
std::shared_ptr<Chooser>& current_chooser() {
    static std::shared_ptr<Chooser> chooser;
    return chooser;
}
// Returns a copy, so the chooser stays alive for the caller even if set_chooser replaces it once
// the lock is gone.
std::shared_ptr<Chooser> the_chooser() {
    std::lock_guard lock(attempt_mutex());
    return current_chooser();
}

// The attempt's answer, unless it was retired meanwhile.
void answer(const std::shared_ptr<Attempt>& attempt, std::optional<Pick> pick) {
    {
        std::lock_guard lock(attempt_mutex());
        // A newer attempt may already sit in the slot, and a late answer from an older one must
        // not clear it. The lock ends before deliver, so whatever that reaches may take the mutex
        // again.
        if (current_attempt() == attempt) current_attempt().reset();
    }
    if (attempt->pending.cancelled()) return;
    deliver(std::move(pick));
}

// The caller gets an empty pick, the same as when the person cancels; the reason goes only to the
// log. A retired attempt leaves no warning, since its requests may fail just because it was
// cancelled.
void picker_failed(const std::shared_ptr<Attempt>& attempt, const std::string& error) {
    if (attempt->pending.cancelled()) return;
    tamsel_core::log::warn(kLogTarget, "screen picker failed", {{"error", error}});
    answer(attempt, std::nullopt);
}

// The values come in floating and the builder takes them over. The result is floating too, so the
// g_variant_new call it is passed to owns it and nobody here unrefs it.
GVariant* vardict(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
}

// Consumes the caller's reference, whatever the type. Null or a value that is not a uint32 gives
// 0, which for the portal's bit masks reads as nothing offered.
std::uint32_t uint_of(GVariant* value) {
    std::uint32_t out = 0;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        out = g_variant_get_uint32(value);
    if (value) g_variant_unref(value);
    return out;
}

std::string failed_step(const char* step, const portal::Answer& a) {
    return std::string(step) + (a.error.empty() ? "" : ": " + a.error);
}

// Runs the portal's sequence on the pick's thread: create a session, select sources, start, then
// open the PipeWire remote. Each step needs the session from the first, and content gathers the
// results as they come. A retired attempt returns without an answer; the other exits go through
// answer or picker_failed.
void portal_pick(const std::shared_ptr<Attempt>& attempt, GDBusConnection* bus,
                 std::uint32_t sources) {
    const std::uint32_t cursors =
        uint_of(portal::property(bus, kScreenCast, "AvailableCursorModes"));
    auto content = std::make_shared<Pick::Content>();
    content->kind = Pick::Content::Kind::portal;
    content->bus = gst::Ref<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus)));
    auto& pending = attempt->pending;

    // Each request gets a fresh token, passed both in its options and to portal::request, so that
    // the reply can be matched to the call. The session has a token of its own.
    std::string handle = portal::token();
    const std::string session_token = portal::token();
    auto created = portal::request(
        bus, kScreenCast, "CreateSession",
        g_variant_new("(@a{sv})", vardict({{"handle_token", g_variant_new_string(handle.c_str())},
                                           {"session_handle_token",
                                            g_variant_new_string(session_token.c_str())}})),
        handle, std::chrono::milliseconds(0), &pending);
    // Borrowed from created.results, not copied, so it is valid only as long as created;
    // content->session takes the lasting copy.
    const gchar* session = nullptr;
    if (created.code != 0 || !created.results ||
        !g_variant_lookup(created.results, "session_handle", "&s", &session) || !session)
        return picker_failed(attempt, failed_step("no sharing session", created));
    content->session = session;
    // Watched from here on: the bus sends the match rule ahead of the calls that follow, so a
    // session the desktop ends while its dialog is open, or just after, is not missed.
    content->subscription = watch_closed(bus, content->session, content->closed);
    if (pending.cancelled()) return;

    handle = portal::token();
    // Keeps the two kinds handled here: an offer of 7 becomes 3. An offer of 4 leaves 0, and then
    // the desktop's own mask is passed on unchanged.
    const std::uint32_t wanted = sources & (kMonitor | kWindow);
    auto selected = portal::request(
        bus, kScreenCast, "SelectSources",
        g_variant_new("(o@a{sv})", content->session.c_str(),
                      (cursors & kCursorEmbedded)
                          ? vardict({{"handle_token", g_variant_new_string(handle.c_str())},
                                     {"types", g_variant_new_uint32(wanted ? wanted : sources)},
                                     {"multiple", g_variant_new_boolean(FALSE)},
                                     {"cursor_mode", g_variant_new_uint32(kCursorEmbedded)}})
                          : vardict({{"handle_token", g_variant_new_string(handle.c_str())},
                                     {"types", g_variant_new_uint32(wanted ? wanted : sources)},
                                     {"multiple", g_variant_new_boolean(FALSE)}})),
        handle, std::chrono::milliseconds(0), &pending);
    if (selected.code != 0) return picker_failed(attempt, failed_step("no sources", selected));
    if (pending.cancelled()) return;

    // The desktop's dialog: the person picks, or cancels.
    handle = portal::token();
    auto started = portal::request(
        bus, kScreenCast, "Start",
        g_variant_new("(os@a{sv})", content->session.c_str(), "",
                      vardict({{"handle_token", g_variant_new_string(handle.c_str())}})),
        handle, std::chrono::milliseconds(0), &pending);
    if (pending.cancelled()) return;
    // Code 1 is the portal's word for a dialog the person cancelled: an ordinary empty answer,
    // with no warning logged. Other non-zero codes are failures.
    if (started.code == 1) return answer(attempt, std::nullopt);
    if (started.code != 0 || !started.results)
        return picker_failed(attempt, failed_step("not started", started));
    GVariant* streams =
        g_variant_lookup_value(started.results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!streams || g_variant_n_children(streams) == 0) {
        if (streams) g_variant_unref(streams);
        return picker_failed(attempt, "no stream was picked");
    }
    GVariant* properties = nullptr;
    // Only the first stream is read, as SelectSources asked for a single one. The @ format hands
    // over a new reference to the properties, released below.
    g_variant_get_child(streams, 0, "(u@a{sv})", &content->node, &properties);
    gint32 width = 0;
    gint32 height = 0;
    // The size is optional in the portal's answer. Without a usable one, content keeps the width
    // and height it was made with.
    if (properties && g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 &&
        height > 0) {
        content->width = static_cast<std::uint32_t>(width);
        content->height = static_cast<std::uint32_t>(height);
    }
    if (properties) g_variant_unref(properties);
    g_variant_unref(streams);

    std::string error;
    content->fd = portal::pipewire_remote(
        bus, kScreenCast, g_variant_new("(o@a{sv})", content->session.c_str(), vardict({})), error);
    if (content->fd < 0) return picker_failed(attempt, "no stream to read: " + error);
    answer(attempt, Pick(std::move(content)));
}

// Nothing is read from the display before the person has chosen.
void x11_pick(const std::shared_ptr<Attempt>& attempt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return picker_failed(attempt, "no screen to share");
    auto chooser = the_chooser();
    if (!chooser) return picker_failed(attempt, "nothing to choose with");
    auto found = x11_choices(display);
    if (!found) return picker_failed(attempt, found.error());
    if (attempt->pending.cancelled()) return;
    auto choices = std::make_shared<const std::vector<Choice>>(std::move(*found));
    // Shared by both callbacks, so that an answer given through one also closes the question for
    // the other.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Question question;
    question.choices = *choices;
    // Holds the attempt and the list strongly, so an index still refers to the list that was
    // shown. The display name is copied, because getenv's pointer may not outlast a change of the
    // environment.
    question.answer = [attempt, choices, answered,
                       name = std::string(display)](std::optional<std::size_t> index) {
        // The exchange lets one caller through; a second answer, even a simultaneous one, does
        // nothing.
        if (answered->exchange(true)) return;
        // No index, or one past the end such as 3 among three choices, counts as a cancelled pick.
        if (!index || *index >= choices->size()) return answer(attempt, std::nullopt);
        answer(attempt, Pick::of(name, (*choices)[*index]));
    };
    // Lets the chooser see whether an answer still matters: false once the attempt is answered,
    // retired or gone. The weak pointer keeps this callback from prolonging the attempt.
    question.open = [weak = std::weak_ptr<Attempt>(attempt), answered] {
        auto held = weak.lock();
        return held && !held->pending.cancelled() && !*answered;
    };
    chooser->ask(std::move(question));
}

// The body of the pick's thread. A desktop without a session bus, or whose portal has no such
// property, falls back to X11; once the property is found, a later portal failure does not.
void pick(std::shared_ptr<Attempt> attempt) {
    auto bus = portal::session_bus();
    GVariant* sources =
        bus ? portal::property(bus.get(), kScreenCast, "AvailableSourceTypes") : nullptr;
    if (sources) return portal_pick(attempt, bus.get(), uint_of(sources));
    x11_pick(attempt);
}

// Takes the attempt out under the lock but cancels outside it: the mutex is not recursive, and a
// chooser that answered from within retire() would lock it again in answer().
void retire_pending() {
    std::shared_ptr<Attempt> retired;
    std::shared_ptr<Chooser> chooser;
    {
        std::lock_guard lock(attempt_mutex());
        retired = std::move(current_attempt());
        current_attempt().reset();
        chooser = current_chooser();
    }
    if (!retired) return;
    retired->pending.cancel();
    if (chooser) chooser->retire();
}

}  // namespace

guint watch_closed(GDBusConnection* bus, const std::string& session,
                   std::shared_ptr<Closed> closed) {
    struct Job {
        GDBusConnection* bus;
        const std::string& path;
        std::shared_ptr<Closed> closed;
        std::promise<guint> id;
    } job{bus, session, std::move(closed), {}};
    auto id = job.id.get_future();
    // On the signal thread, whose context then serves the subscription.
    g_main_context_invoke(
        signal_context(),
        [](gpointer data) -> gboolean {
            auto& j = *static_cast<Job*>(data);
            // Must be the callback's last use of j: once the id is set, the waiting caller may
            // return and the job is gone.
            j.id.set_value(g_dbus_connection_signal_subscribe(
                j.bus, nullptr, "org.freedesktop.portal.Session", "Closed", j.path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_closed_signal, new std::shared_ptr<Closed>(j.closed),
                release_closed));
            return G_SOURCE_REMOVE;
        },
        &job);
    return id.get();
}

// Success means only that a pick has begun; its result comes through deliver. The early failures
// leave a pending pick alone, while getting past them retires it.
Outcome present() {
    if (!on_main_thread()) return failure("the picker opens on the main thread");
    const char* display = std::getenv("DISPLAY");
    if (!portal::bus_reachable() && !(display && *display))
        return failure("screen sharing is unavailable");
    if (auto ready = gst::init(); !ready) return ready;
    retire_pending();
    auto attempt = std::make_shared<Attempt>();
    {
        std::lock_guard lock(attempt_mutex());
        // Set before the thread starts, so that even an immediate answer finds its attempt here
        // and clears it.
        current_attempt() = attempt;
    }
    try {
        std::thread(pick, attempt).detach();
    } catch (const std::system_error& e) {
        retire_pending();
        return failure(e.what());
    }
    return done();
}

void retire_picker() {
    if (!on_main_thread()) return;
    retire_pending();
}

void set_chooser(std::shared_ptr<Chooser> chooser) {
    std::lock_guard lock(attempt_mutex());
    // The old chooser moves into the parameter, which outlives the lock, so its destructor runs
    // with the mutex free. A null chooser makes later X11 picks fail.
    std::swap(current_chooser(), chooser);
}

}  // namespace tamsel_media::screen

/*
 * Talks to the desktop portal over the D-Bus session bus. session_bus() gives the shared
 * connection, property() reads a value, and request() makes a call whose answer comes later as a
 * Response signal, blocking its thread until then. After a granted request, pipewire_remote()
 * fetches the descriptor the pictures come through. A Pending lets another thread break off a
 * waiting request: it holds the connection, path and main context of the wait under its own mutex.
 */
#include "capture/portal.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

namespace tamsel_media::portal {

namespace {

// Limits the D-Bus call itself to 25 seconds; how long a person may take to answer is the timeout
// given to request().
constexpr int kCallTimeoutMs = 25'000;
constexpr const char* kRequest = "org.freedesktop.portal.Request";

}  // namespace

// Looks only for signs of a bus: a non-empty address, or else the socket in the runtime directory,
// such as /run/user/1000/bus. It does not connect, so session_bus() can still fail afterwards.
bool bus_reachable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    const std::string socket = std::string(runtime) + "/bus";
    return ::access(socket.c_str(), F_OK) == 0;
}

namespace {

// Where the portal publishes the request with this token: the caller's unique name without
// its colon and with its dots as underscores.
std::string request_path(GDBusConnection* bus, const std::string& handle_token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    // A unique name of ":1.42" becomes "1_42", so the path ends in "/request/1_42/" and the token.
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPath) + "/request/" + sender + "/" + handle_token;
}

// What on_response() leaves for request(). Both run on the same thread, so there is no lock.
struct Waiting {
    bool answered = false;
    std::uint32_t code = 2;
    GVariant* results = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto& w = *static_cast<Waiting*>(data);
    // Only the first well-formed answer counts. One of another type is ignored and the wait goes
    // on.
    if (w.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    w.answered = true;
    GVariant* results = nullptr;
    // The @ asks for the dictionary as a new reference, which outlives the signal's parameters.
    g_variant_get(parameters, "(u@a{sv})", &w.code, &results);
    w.results = results;
}

gboolean on_deadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    // Fires once; the flag it set is what ends the loop in request().
    return G_SOURCE_REMOVE;
}

// Frees the error it is given; null is allowed.
std::string text_of(GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    if (err) g_error_free(err);
    return text;
}

}  // namespace

// Returns a reference of the caller's own, or an empty Ref when there is no bus. The lock is held
// while connecting, so callers arriving together share one connection.
gst::Ref<GDBusConnection> session_bus() {
    if (!bus_reachable()) return {};
    // Held for the process: GLib's shared connection goes, with what it has not sent yet, once
    // its last holder lets go.
    static std::mutex mutex;
    static GDBusConnection* kept = nullptr;
    std::lock_guard lock(mutex);
    // A connection that has closed is let go, and the code below asks for another.
    if (kept && g_dbus_connection_is_closed(kept)) {
        g_object_unref(kept);
        kept = nullptr;
    }
    if (!kept) {
        GError* err = nullptr;
        kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!kept) {
            if (err) g_error_free(err);
            return {};
        }
        // A bus that goes away ends sharing, not the program.
        g_dbus_connection_set_exit_on_close(kept, FALSE);
    }
    return gst::Ref<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(kept)));
}

// Blocks for up to 5 seconds. The value is a new reference the caller must drop, and its type is
// not checked here. Null stands for every failure, a missing portal or property included.
GVariant* property(GDBusConnection* bus, const char* interface, const char* name) {
    GError* err = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &err);
    if (!reply) {
        if (err) g_error_free(err);
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string token() {
    static std::atomic<unsigned> counter{0};
    // Process 4711 gets "tamsel4711_1", then "tamsel4711_2". The token becomes part of an object
    // path, where only letters, digits and underscores are allowed.
    return "tamsel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// May come from any thread and before the wait has begun: the flag stays set, and request() then
// does not enter its loop. done() does not clear it, so later requests with the same Pending are
// cancelled too.
void Pending::cancel() {
    GDBusConnection* bus = nullptr;
    std::string path;
    GMainContext* context = nullptr;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // References of its own keep the connection and context alive if done() runs on the other
        // thread meanwhile.
        if (bus_) bus = G_DBUS_CONNECTION(g_object_ref(bus_));
        path = path_;
        if (context_) context = g_main_context_ref(context_);
    }
    if (bus && !path.empty()) close(bus, path, kRequest);
    if (bus) g_object_unref(bus);
    if (context) {
        // The waiting thread sleeps in the context and would not see the flag. A wakeup just
        // before it falls asleep is not lost.
        g_main_context_wakeup(context);
        g_main_context_unref(context);
    }
}

bool Pending::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Gives cancel() what it needs to reach this wait; references from an earlier wait are dropped
// first.
void Pending::waiting(GDBusConnection* bus, std::string path, GMainContext* context) {
    std::lock_guard lock(mutex_);
    if (bus_) g_object_unref(bus_);
    if (context_) g_main_context_unref(context_);
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    path_ = std::move(path);
    context_ = g_main_context_ref(context);
}

// From here on cancel() only sets the flag, as there is no wait left to wake or close.
void Pending::done() {
    std::lock_guard lock(mutex_);
    if (bus_) g_object_unref(bus_);
    if (context_) g_main_context_unref(context_);
    bus_ = nullptr;
    context_ = nullptr;
    path_.clear();
}

Answer request(GDBusConnection* bus, const char* interface, const char* method, GVariant* arguments,
               const std::string& handle_token, std::chrono::milliseconds timeout,
               Pending* pending) {
    Answer answer;
    // Turns the floating arguments into a reference held here, so the call does not consume them;
    // it is dropped after the call.
    g_variant_ref_sink(arguments);
    GMainContext* context = g_main_context_new();
    // Signals are delivered to the context that was the thread's default when subscribing. With
    // one of its own, the answer arrives only while this function runs the context.
    g_main_context_push_thread_default(context);
    Waiting w;
    // Subscribed before the call, so that an answer given at once is not missed.
    std::string path = request_path(bus, handle_token);
    guint subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_response, &w, nullptr);
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, interface, method, arguments, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    g_variant_unref(arguments);
    if (!reply) {
        answer.error = text_of(err);
    } else {
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        if (handle && path != handle) {
            // An older portal picks the path itself.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            // Copied, since the handle points into the reply that is released below.
            path = handle;
            subscription = g_dbus_connection_signal_subscribe(
                bus, nullptr, kRequest, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                on_response, &w, nullptr);
        }
        g_variant_unref(reply);
        // Registered only once the path is final, so that cancel() closes the right request.
        if (pending) pending->waiting(bus, path, context);
        bool late = false;
        GSource* deadline = nullptr;
        // A timeout of zero or less waits without limit.
        if (timeout.count() > 0) {
            deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
            g_source_set_callback(deadline, on_deadline, &late, nullptr);
            g_source_attach(deadline, context);
        }
        // Each turn sleeps until a signal, the deadline or a wakeup, then the three conditions are
        // tested again.
        while (!w.answered && !late && !(pending && pending->cancelled()))
            g_main_context_iteration(context, TRUE);
        if (deadline) {
            g_source_destroy(deadline);
            g_source_unref(deadline);
        }
        if (pending) pending->done();
        // An answer wins even if the deadline or a cancel came in the same turn.
        if (w.answered) {
            answer.code = w.code;
            // Moves the results to the answer, so the cleanup below does not release them.
            answer.results = std::exchange(w.results, nullptr);
        } else {
            answer.error = late ? "no answer in time" : "cancelled";
            // Nobody waits for the answer any more, so the portal is told to end the request.
            close(bus, path, kRequest);
        }
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    // Dispatches what is left, so that nothing refers to `w` once it is gone.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (w.results) g_variant_unref(w.results);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return answer;
}

// Returns a descriptor the caller must close, or -1 with the reason in `error`, which is left
// alone on success. Floating arguments are consumed by the call.
int pipewire_remote(GDBusConnection* bus, const char* interface, GVariant* arguments,
                    std::string& error) {
    GUnixFDList* fds = nullptr;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kService, kPath, interface, "OpenPipeWireRemote", arguments, G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &err);
    if (!reply) {
        error = text_of(err);
        return -1;
    }
    // The reply carries only a position in the descriptor list that came with it.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds) {
        // The list hands out a duplicate, which stays open when the list is released.
        fd = g_unix_fd_list_get(fds, index, &err);
        if (fd < 0) error = text_of(err);
        g_object_unref(fds);
    } else {
        error = "no file descriptor came";
    }
    return fd;
}

// Sends the call without waiting; no reply is read, so a request or session already gone makes no
// difference to the caller.
void close(GDBusConnection* bus, const std::string& path, const char* interface) {
    g_dbus_connection_call(bus, kService, path.c_str(), interface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace tamsel_media::portal

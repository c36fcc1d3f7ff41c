#pragma once

// The desktop's portals over the session bus: reading a portal's property, and a request whose
// answer comes as a Response signal, waited for on the calling thread.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/gst.hpp"

namespace tamsel_media::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Whether a session bus can be reached without starting one.
bool bus_reachable();

// The session bus; empty where there is none (no address and no bus in the runtime folder), so
// that no bus is started on the program's behalf.
gst::Ref<GDBusConnection> session_bus();

// The property of a portal interface; null when the portal does not serve it.
GVariant* property(GDBusConnection* bus, const char* interface, const char* name);

// A token for a request or a session, unique in the process.
std::string token();

// A request in flight that another thread may cancel.
class Pending {
  public:
    // Closes the request at the portal and wakes the thread that waits for it.
    void cancel();
    bool cancelled() const;

    // For the waiting thread.
    void waiting(GDBusConnection* bus, std::string path, GMainContext* context);
    void done();

  private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    GDBusConnection* bus_ = nullptr;
    std::string path_;
    GMainContext* context_ = nullptr;
};

struct Answer {
    // 0: done; 1: the person cancelled; 2: anything else (also no answer in time, a failed
    // call, a cancel of ours).
    std::uint32_t code = 2;
    GVariant* results = nullptr;  // a{sv}, owned
    std::string error;            // why there is no answer, for code 2

    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    Answer(Answer&& other) noexcept
        : code(other.code), results(std::exchange(other.results, nullptr)), error(other.error) {}
    ~Answer() {
        if (results) g_variant_unref(results);
    }
};

// Calls `method` of `interface` with `arguments` (their options carry "handle_token" =
// `handle_token`) and waits for the portal's answer: at most `timeout` (zero: as long as it
// takes), unless `pending` is cancelled meanwhile.
Answer request(GDBusConnection* bus, const char* interface, const char* method, GVariant* arguments,
               const std::string& handle_token, std::chrono::milliseconds timeout,
               Pending* pending = nullptr);

// The file descriptor of the PipeWire remote that a portal opens; -1 with the error in `error`.
int pipewire_remote(GDBusConnection* bus, const char* interface, GVariant* arguments,
                    std::string& error);

// Asks the portal to close a session or a request; the answer is not waited for.
void close(GDBusConnection* bus, const std::string& path, const char* interface);

}  // namespace tamsel_media::portal

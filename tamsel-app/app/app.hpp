#pragma once

// The application global and the account lifecycle: whether an account runs, which windows are
// open, and the operations that move between "no account" (the sign-in window is the way in)
// and "an account runs" (the engine and its main window). Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/keychain.hpp"
#include "platform/notifications.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/options.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/permalink/permalink.hpp"

namespace tamsel::ui {
class ChangeQueue;
class KeyMap;
}  // namespace tamsel::ui

namespace tamsel::session {
class Session;
}

namespace tamsel::app {

// A window handle reads as empty once its window is closed, so no operation acts on a window
// that is gone.
template <class W>
W* open_window(const QPointer<W>& handle) {
    return handle && handle->isVisible() ? handle.data() : nullptr;
}

// How the application reaches the main window's session. The session fills it in when it is
// made; opening a main window empties it first, so it never names the session of a window
// before.
struct SessionLink {
    // The session while it lives (a resolved weak handle of itself), else null.
    std::function<session::Session*()> resolve;
    // Opens the session's new-message overlay.
    std::function<void(session::Session&)> new_message;
    // A click on one of the account's notifications, after the main window was brought forward.
    std::function<void(session::Session&, const platform::notifications::Open&)> opened;
};

// An exclusive lock on a folder, held while the value lives: the one process that runs an
// account's engine on the files there.
class FolderLock {
  public:
    // None when another process holds the folder. A folder that cannot be made or opened is no
    // reason to refuse: the engine reports the trouble with its files itself.
    static std::optional<FolderLock> take(const std::filesystem::path& folder);
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();
    const std::filesystem::path& folder() const { return folder_; }

  private:
    FolderLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_ = -1;
    std::filesystem::path folder_;
};

// What a second process says when the account's folder is taken, before it ends.
inline constexpr std::string_view kAlreadyRunning = "Tamsel is already running.";

struct Tamsel {
    std::optional<platform::keychain::StoredSession> stored;  // none after a development sign-in
    std::optional<tamsel_core::client::Client> client;        // set exactly while an account runs
    QPointer<QWidget> main_window;
    QPointer<ui::onboarding::Onboarding> sign_in_window;
    QPointer<QWidget> settings_window;
    // Live as long as the running account: the sign-out watcher's drains stop with them.
    std::shared_ptr<QObject> account;
    std::shared_ptr<ui::ChangeQueue> watcher;
    // Shows a message link in the main window's session: the session fills it when it is
    // made, guarded by a weak handle of itself; opening a main window empties it first.
    std::function<void(const ui::permalink::Permalink&)> go_to;
    SessionLink session;
    // The one key dispatcher, made at start-up (init); the menus run their actions through it.
    std::shared_ptr<ui::KeyMap> keys;
    // Engine settings for the accounts that `start` starts (tests shorten the waits).
    tamsel_core::Options engine_options;
    // The folder of the account's cache, held from the engine's start to the end of the process
    // or the next account in another folder.
    std::optional<FolderLock> folder_lock;
};

// Installs the global, replacing any earlier one.
void install(Tamsel tamsel);
// The installed global; install must have run.
Tamsel& global();
bool installed();

// Takes the lock on the folder of the cache at `cache` for this process, unless it holds it
// already. When another process holds it: says kAlreadyRunning on standard error and in the
// log, asks the application to end with status 1 and returns false.
bool hold_account_folder(const std::filesystem::path& cache);
// Begins reading the cache at `cache` on a thread of its own, for the start_engine of the
// same cache to take; a read begun before and not taken is waited for and dropped. The cache's
// folder is held first (hold_account_folder then keeps that lock): while another process holds
// it, it may still write the cache, and nothing is read (false).
bool read_cache_ahead(const std::filesystem::path& cache);
// Waits for a read begun by read_cache_ahead and not taken, and drops it with the folder's lock
// it took.
void drop_cache_ahead();
// Starts the engine of an account from its cache with the engine options, leaving its cached
// message windows for start_with_client to ask for once the main window exists. A read of the
// same cache begun ahead is taken over; one of another is dropped.
tamsel_core::client::Client start_engine(std::string server, std::string token,
                                         const std::filesystem::path& cache);
// Starts the engine of the stored account, then start_with_client; nothing when
// hold_account_folder refused.
void start(const platform::keychain::StoredSession& stored);
// Takes over a started engine: watches for the server signing the user out, shuts a replaced
// engine down, opens the main window and closes the sign-in window; once the window has painted
// its first frame, the engine restores the cached message windows it left for later. Writes
// nothing to the secret store.
void start_with_client(tamsel_core::client::Client client,
                       std::optional<platform::keychain::StoredSession> stored);
// Opens a new main window for the running account (none without one) and keeps its handle.
QWidget* open_main();
// Opens the sign-in window with the message, or brings an open one forward (without the message).
void open_onboarding(std::optional<std::string> message);
// Hands a sign-in link's server and address to the open sign-in window.
void open_sign_in(const std::string& server, const std::optional<std::string>& address);
// Brings the main window forward, opening it when an account runs, else the sign-in window.
void show_main();
// Who ended the session: the person (everything of the account goes) or the server (the
// messages it never took are kept for the next sign-in of the same person at the same server).
enum class SignOutBy : std::uint8_t { Person, Server };
// Ends the running account: forgets it, removes the stored session, clears the recent searches,
// starts the engine's sign-out on the network runtime, closes the account's windows and opens
// the sign-in window with the message.
void sign_out(std::optional<std::string> message, SignOutBy by = SignOutBy::Person);
// The message shown when the server signed the user out.
inline constexpr std::string_view kSignedOutMessage =
    "You were signed out of this computer. Sign in again to continue.";

// Brings the settings window forward, opening it (760 × 540, "Settings") when none is open.
void open_settings();

// Waits for running sign-out tasks (and the tasks that hold quit_waits) to finish, at most
// `bound`; true when none is left. Quitting calls it, so that the account's files are gone before
// the process ends.
bool wait_for_sign_outs(std::chrono::milliseconds bound);
// Held by a task on the network runtime for as long as it runs, so that quitting waits for it
// as for a sign-out: a request that outlives its window must not still run while the process
// ends and its static objects go.
std::shared_ptr<const void> quit_waits();

// The reopen handler: raises an open main or sign-in window, else opens the main window of the
// running account, else the sign-in window.
void on_reopen();

// Raises the window and gives it the focus.
void activate(QWidget* window);

}  // namespace tamsel::app

namespace tamsel {

// The account's cache database: "$XDG_DATA_HOME/tamsel/<server>/<user>.sqlite", with
// "$HOME/.local/share" when XDG_DATA_HOME is unset or not absolute and "." for an unset HOME.
// The server loses its leading "https://" and "http://"; in both names every character other
// than an ASCII letter, digit, "." or "-" becomes one "_", and a name of dots alone becomes
// underscores, so that no name leaves its folder. Nothing is created.
std::filesystem::path cache_path(std::string_view server, std::string_view user);

}  // namespace tamsel

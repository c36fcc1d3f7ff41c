#include "app/app.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <boost/asio/awaitable.hpp>

#include "app/actions.hpp"
#include "app/env.hpp"
#include "app/net.hpp"
#include "app/prefs.hpp"
#include "app/view_factory.hpp"
#include "tamsel_core/log.hpp"
#include "ui/change_queue.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/settings/settings.hpp"
#include "ui/shell/main_window.hpp"

namespace tamsel::app {
namespace {

namespace core_log = tamsel_core::log;
using tamsel_core::client::Change;
using tamsel_core::client::Client;

// Asks the engine for the cached message windows once the window has painted its first frame, so
// that the frame does not wait for them; a window that does not paint soon gets them all the same.
class AfterFirstFrame : public QObject {
  public:
    AfterFirstFrame(QWidget* window, Client client) : QObject(window), client_(std::move(client)) {
        window->installEventFilter(this);
        QTimer::singleShot(kLatest, this, [this] { restore(); });
    }
    // A window closed before its first frame or the wait still leaves the engine its messages.
    ~AfterFirstFrame() override {
        if (!done_) client_.restore_windows();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Queued, so that the frame is flushed first.
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { restore(); });
        return false;
    }

  private:
    static constexpr std::chrono::milliseconds kLatest{500};

    void restore() {
        if (done_) return;
        done_ = true;
        client_.restore_windows();
        deleteLater();
    }

    Client client_;
    bool done_ = false;
};

std::optional<Tamsel>& slot() {
    static std::optional<Tamsel> tamsel;
    return tamsel;
}

std::optional<tamsel_core::client::CacheAhead>& cache_ahead() {
    static std::optional<tamsel_core::client::CacheAhead> ahead;
    return ahead;
}

// The lock on the folder of the cache being read ahead, until hold_account_folder takes it.
std::optional<FolderLock>& ahead_lock() {
    static std::optional<FolderLock> lock;
    return lock;
}

// Engine work on the network runtime that quitting waits for: sign-outs and the shutdown of
// replaced engines.
struct Running {
    std::mutex mutex;
    std::condition_variable idle;
    int tasks = 0;
};

Running& running() {
    static Running r;
    return r;
}

// Ends the count of its task however the task ends.
struct Counted {
    Counted() {
        std::lock_guard lock(running().mutex);
        ++running().tasks;
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() {
        std::lock_guard lock(running().mutex);
        if (--running().tasks == 0) running().idle.notify_all();
    }
};

boost::asio::awaitable<void> sign_out_task(Client client, tamsel_core::client::Unsent unsent,
                                           std::shared_ptr<Counted>) {
    co_await client.sign_out(unsent);
}

boost::asio::awaitable<void> shutdown_task(Client client, std::shared_ptr<Counted>) {
    client.shutdown();
    co_return;
}

bool same_engine(const std::optional<Client>& a, const Client& b) {
    return a && a->inner() == b.inner();
}

// Watches for the server signing the user out, once per account.
void watch_for_sign_out(Tamsel& g, const Client& client) {
    g.account = std::make_shared<QObject>();
    g.watcher = ui::ChangeQueue::make(g.account.get(), [client](const ui::ChangeSet& changes) {
        if (!changes.contains(Change::status())) return;
        if (client.status() != tamsel_core::client::kSignedOut) return;
        // A second report, or one about an engine already replaced, does nothing.
        if (!same_engine(global().client, client)) return;
        sign_out(std::string(kSignedOutMessage), SignOutBy::Server);
    });
    client.on_change(g.watcher->listener());
}

void remove_window(QWidget* window) {
    if (window) window->close();
}

}  // namespace

void install(Tamsel tamsel) {
    slot() = std::move(tamsel);
}

Tamsel& global() {
    assert(slot());
    return *slot();
}

bool installed() {
    return slot().has_value();
}

void activate(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FolderLock(-1, folder);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        if (taken) return std::nullopt;
        return FolderLock(-1, folder);
    }
    return FolderLock(fd, folder);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool hold_account_folder(const std::filesystem::path& cache) {
    auto& g = global();
    const auto folder = cache.parent_path();
    if (g.folder_lock && g.folder_lock->folder() == folder) return true;
    if (ahead_lock() && ahead_lock()->folder() == folder) {
        g.folder_lock = std::exchange(ahead_lock(), std::nullopt);
        return true;
    }
    // The lock of another folder goes first: the same process may take this one again later.
    auto lock = FolderLock::take(folder);
    if (!lock) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(kAlreadyRunning.size()),
                     kAlreadyRunning.data());
        core_log::error("tamsel", kAlreadyRunning);
        QCoreApplication::exit(1);
        return false;
    }
    g.folder_lock = std::move(*lock);
    return true;
}

void start(const platform::keychain::StoredSession& stored) {
    const auto path = cache_path(stored.server, stored.user);
    // Two engines on one cache would each overwrite what the other wrote.
    if (!hold_account_folder(path)) return;
    start_with_client(start_engine(stored.server, stored.token, path), stored);
}

bool read_cache_ahead(const std::filesystem::path& cache) {
    drop_cache_ahead();
    // A process that is still ending on this account may yet write its last snapshot.
    auto lock = FolderLock::take(cache.parent_path());
    if (!lock) return false;
    ahead_lock() = std::move(lock);
    cache_ahead() = tamsel_core::client::read_cache_ahead(cache);
    return true;
}

void drop_cache_ahead() {
    // The future of the read waits for it as it goes.
    cache_ahead().reset();
    ahead_lock().reset();
}

Client start_engine(std::string server, std::string token, const std::filesystem::path& cache) {
    auto options = global().engine_options;
    // The window shows the people and channels first; the messages follow off this thread.
    options.windows_later = true;
    auto ahead = std::exchange(cache_ahead(), std::nullopt);
    if (ahead && ahead->path != cache) {
        ahead.reset();
        ahead_lock().reset();
    }
    return Client::start_with_cache(std::move(server), std::move(token), cache, std::move(options),
                                    std::move(ahead));
}

void start_with_client(Client client, std::optional<platform::keychain::StoredSession> stored) {
    auto& g = global();
    watch_for_sign_out(g, client);
    // An engine replaced here would otherwise keep running, connected, with nobody to stop it.
    if (g.client && !same_engine(g.client, client))
        net::runtime().launch(shutdown_task(*g.client, std::make_shared<Counted>()));
    g.client = client;
    g.stored = std::move(stored);
    // The new window first: closing the last window would end the program.
    QPointer<QWidget> old = g.main_window;
    open_main();
    remove_window(open_window(old));
    remove_window(open_window(g.sign_in_window));
    g.sign_in_window.clear();
    if (g.main_window)
        new AfterFirstFrame(g.main_window, std::move(client));
    else
        client.restore_windows();
}

QWidget* open_main() {
    auto& g = global();
    if (!g.client) return nullptr;
    // The hooks belonged to the session of the window before.
    g.go_to = nullptr;
    g.session = {};
    g.main_window = ui::shell::open_main_window(*g.client, view_factory());
    set_menus();
    return g.main_window;
}

void open_onboarding(std::optional<std::string> message) {
    auto& g = global();
    if (auto* window = open_window(g.sign_in_window)) {
        activate(window);
        return;
    }
    g.sign_in_window = ui::onboarding::open(std::move(message));
    set_menus();
}

void open_sign_in(const std::string& server, const std::optional<std::string>& address) {
    auto* window = open_window(global().sign_in_window);
    if (!window) return;
    activate(window);
    window->prefill(server, address);
}

void show_main() {
    auto& g = global();
    if (auto* window = open_window(g.main_window)) {
        activate(window);
        return;
    }
    if (g.client) {
        activate(open_main());
        return;
    }
    open_onboarding(std::nullopt);
}

void on_reopen() {
    auto& g = global();
    if (auto* window = open_window(g.main_window)) return activate(window);
    if (auto* window = open_window(g.sign_in_window)) return activate(window);
    if (g.client) {
        open_main();
        return;
    }
    open_onboarding(std::nullopt);
}

void sign_out(std::optional<std::string> message, SignOutBy by) {
    auto& g = global();
    g.stored.reset();
    // Held on the heap: GCC 12 cannot follow an optional engine here and warns of a read of an
    // uninitialized one.
    auto client = g.client ? std::make_unique<Client>(std::move(*g.client)) : nullptr;
    g.client.reset();
    QPointer<QWidget> main = std::move(g.main_window);
    g.main_window.clear();
    QPointer<QWidget> settings = std::move(g.settings_window);
    g.settings_window.clear();
    g.watcher.reset();
    g.account.reset();
    g.go_to = nullptr;
    g.session = {};

    remove_window(open_window(settings));
    platform::keychain::remove();
    prefs::update([](prefs::Prefs& p) { p.recent_searches.clear(); });
    // Cache off first, a bounded logout, then the engine is shut down and its files wiped.
    // Messages the server never took are sent after the next sign-in, unless the person chose
    // to leave.
    const auto unsent = by == SignOutBy::Server ? tamsel_core::client::Unsent::Keep
                                                : tamsel_core::client::Unsent::Remove;
    if (client) net::runtime().launch(sign_out_task(*client, unsent, std::make_shared<Counted>()));
    remove_window(open_window(main));
    set_menus();
    open_onboarding(std::move(message));
}

bool wait_for_sign_outs(std::chrono::milliseconds bound) {
    std::unique_lock lock(running().mutex);
    return running().idle.wait_for(lock, bound, [] { return running().tasks == 0; });
}

std::shared_ptr<const void> quit_waits() {
    return std::make_shared<Counted>();
}

void open_settings() {
    auto& g = global();
    if (auto* window = open_window(g.settings_window)) {
        activate(window);
        return;
    }
    auto* window = new ui::settings::Settings(g.client);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Settings"));
    window->resize(ui::settings::kWidth, ui::settings::kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(ui::settings::kWidth / 2, ui::settings::kHeight / 2));
    }
    window->show();
    g.settings_window = window;
    set_menus();
}

}  // namespace tamsel::app

namespace tamsel {
namespace {

std::string folder_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-';
        out += kept ? static_cast<char>(c) : '_';
        // One "_" per character, also for one of several bytes.
        std::size_t step = 1;
        if (c >= 0xF0) {
            step = 4;
        } else if (c >= 0xE0) {
            step = 3;
        } else if (c >= 0xC0) {
            step = 2;
        }
        i += std::min(step, text.size() - i);
    }
    if (out.find_first_not_of('.') == std::string::npos) std::fill(out.begin(), out.end(), '_');
    return out;
}

}  // namespace

std::filesystem::path cache_path(std::string_view server, std::string_view user) {
    std::filesystem::path base;
    auto data = env::text("XDG_DATA_HOME");
    if (data && std::filesystem::path(*data).is_absolute()) {
        base = *data;
    } else {
        auto home = env::text("HOME");
        base = std::filesystem::path(home ? *home : ".") / ".local/share";
    }
    while (server.starts_with("https://")) server.remove_prefix(8);
    while (server.starts_with("http://")) server.remove_prefix(7);
    return base / "tamsel" / folder_name(server) / (folder_name(user) + ".sqlite");
}

}  // namespace tamsel

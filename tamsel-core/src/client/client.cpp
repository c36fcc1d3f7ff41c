#include "tamsel_core/client/client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "inner.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/debug.hpp"

namespace tamsel_core::client {

namespace {

// A listener's failure is its own: the engine task or the caller that emitted goes on.
template <class Listener, class Value>
void call_listener(const Listener& listener, const Value& value) {
    try {
        (*listener)(value);
    } catch (const std::exception& e) {
        log::warn(kTarget, "listener failed", {{"err", std::string(e.what())}});
    } catch (...) {
        log::warn(kTarget, "listener failed", {{"err", std::string("unknown exception")}});
    }
}

// The connection status, typing and calls are never cached: they alone call for no rewrite.
bool cached(Change::Kind kind) {
    switch (kind) {
        case Change::Kind::Status:
        case Change::Kind::Typing:
        case Change::Kind::Calls:
            return false;
        default:
            return true;
    }
}

namespace fs = std::filesystem;

// A folder of the user's own: the files of an engine without a cache never sit under a fixed,
// shared name that another user could have made first. The runtime folder when the session
// has one, else one private temporary folder for the whole process.
fs::path private_base() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        fs::path dir(runtime);
        struct stat info {};
        if (dir.is_absolute() && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
            ::mkdir((dir / "tamsel-files").c_str(), 0700);
            return dir / "tamsel-files";
        }
    }
    // Taken away at the end of the process when the engines have left it empty.
    static const struct Made {
        fs::path path;
        Made() {
            std::string pattern = (fs::temp_directory_path() / "tamsel-files-XXXXXX").string();
            if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
        }
        ~Made() {
            if (!path.empty()) ::rmdir(path.c_str());
        }
    } made;
    return made.path;
}

fs::path files_dir_for(const std::optional<fs::path>& cache_path) {
    if (cache_path) {
        auto dir = *cache_path;
        dir.replace_extension("files");
        // One made before, by another program or an older version, is closed to others too.
        struct stat info {};
        if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 07777) != 0700)
            ::chmod(dir.c_str(), 0700);
        return dir;
    }
    const auto name = tamsel_proto::ids::mint_client_msg_id().to_string();
    auto base = private_base();
    // No temporary folder could be made: a name nobody can guess, made 0700 by its first write.
    if (base.empty()) return fs::temp_directory_path() / ("tamsel-files-" + name);
    return base / name;
}

}  // namespace

std::string ClientError::display() const {
    switch (kind) {
        case Kind::NotConnected:
            return "not connected";
        case Kind::Timeout:
            return "timed out";
        case Kind::Rpc:
            return tamsel_proto::rpc::display(*rpc);
        case Kind::Transfer:
            return "transfer failed: " + text;
    }
    return {};
}

std::string ClientError::debug() const {
    switch (kind) {
        case Kind::NotConnected:
            return "NotConnected";
        case Kind::Timeout:
            return "Timeout";
        case Kind::Rpc:
            return "Rpc(" + tamsel_proto::debug(*rpc) + ")";
        case Kind::Transfer:
            return "Transfer(" + tamsel_proto::debug(text) + ")";
    }
    return {};
}

namespace {

// Everything of the cache but its message windows, restored into a store of its own.
std::optional<RestoredCache> restored_from(const std::filesystem::path& path) {
    auto split = cache::load_split(path);
    if (!split) return std::nullopt;
    RestoredCache out;
    out.store.restore(std::move(split->rest));
    out.windows = std::move(split->windows);
    return out;
}

}  // namespace

CacheAhead read_cache_ahead(std::filesystem::path path) {
    auto restored = std::async(std::launch::async, [path] { return restored_from(path); });
    return {std::move(path), std::move(restored)};
}

Client Client::start_with_cache(std::string server, std::string token,
                                std::optional<std::filesystem::path> cache_path, Options options,
                                std::optional<CacheAhead> ahead) {
    auto inner = std::make_shared<Inner>();
    inner->server = std::move(server);
    inner->token = std::move(token);
    inner->options = std::move(options);
    inner->next_request_id.store(inner->options.first_request_id);
    inner->files_dir = files_dir_for(cache_path);
    if (!cache_path) inner->own_files.dir = inner->files_dir;
    if (cache_path) {
        inner->cache_writer = std::make_unique<cache::Writer>(*cache_path);
        // Whatever is wrong with the file, the engine starts, then with an empty store.
        if (!inner->options.windows_later) {
            if (auto snapshot = cache::load(*cache_path))
                inner->store.write()->restore(std::move(*snapshot));
        } else if (auto restored = ahead && ahead->path == *cache_path && ahead->restored.valid()
                                       ? ahead->restored.get()
                                       : restored_from(*cache_path)) {
            auto store = inner->store.write();
            // The engine's store is still empty and its own: nothing else has seen it.
            *store = std::move(restored->store);
            if (!restored->windows.empty()) {
                store->restoring.emplace();
                inner->later_windows = std::move(restored->windows);
                inner->windows_pending.store(true, std::memory_order_release);
            }
        }
    }
    inner->cache_path = std::move(cache_path);
    Client client(inner);
    // Unsent messages go out again once connected, under the client ids they had.
    if (inner->cache_path) {
        if (auto outbox = cache::load_outbox(*inner->cache_path)) {
            inner->saved_outbox = *outbox;
            restore_outbox(client, std::move(*outbox));
        }
        restore_kept_outbox(client);
    }
    spawn_cache_writer(client);
    // Supervision and its connection race their waits, which needs a strand.
    boost::asio::co_spawn(boost::asio::make_strand(inner->runtime.context()), supervise(client),
                          boost::asio::detached);
    boost::asio::co_spawn(inner->runtime.context(), run_outbox(client), boost::asio::detached);
    return client;
}

const std::string& Client::server() const {
    return inner_->server;
}

const std::optional<std::filesystem::path>& Client::cache_path() const {
    return inner_->cache_path;
}

const std::filesystem::path& Client::files_dir() const {
    return inner_->files_dir;
}

bool Client::launch(boost::asio::awaitable<void> task) const {
    return spawn(*this, std::move(task), "application task");
}

namespace {

void restore_later_windows(const Client& client, const cache::LaterWindows& later) {
    auto& inner = *client.inner();
    // Windows that cannot be read are left to the server: the channels load when opened.
    auto windows = inner.cache_path ? cache::read_windows(*inner.cache_path, later) : std::nullopt;
    std::vector<tamsel_proto::ids::ChannelId> changed;
    std::vector<tamsel_proto::ids::ChannelId> opened;
    {
        auto store = inner.store.write();
        if (windows) changed = store->restore_windows(std::move(*windows));
        if (store->restoring) opened = std::move(*store->restoring);
        store->restoring.reset();
    }
    inner.windows_pending.store(false, std::memory_order_release);
    for (const auto& channel : changed) client.emit(Change::channel(channel));
    for (const auto& channel : opened) client.open_channel(channel);
    // A catch-up that ran before they were in did not ask for them; one that starts later does.
    if (client.status() == kConnected) client.schedule_sync();
}

}  // namespace

void Client::restore_windows() const {
    cache::LaterWindows later;
    {
        std::lock_guard lock(inner_->later_mutex);
        later = std::exchange(inner_->later_windows, {});
    }
    if (later.empty()) return;
    on_runtime(*this,
               [client = *this, later = std::make_shared<cache::LaterWindows>(std::move(later))](
                   Inner&) { restore_later_windows(client, *later); });
}

void Client::on_change(ChangeListener listener) const {
    std::lock_guard lock(inner_->listeners_mutex);
    inner_->change_listeners.push_back(std::move(listener));
}

void Client::off_change(const ChangeListener& listener) const {
    client::off_change(*inner_, listener);
}

void off_change(Inner& inner, const ChangeListener& listener) {
    std::lock_guard lock(inner.listeners_mutex);
    std::erase(inner.change_listeners, listener);
}

void Client::on_notice(NoticeListener listener) const {
    std::lock_guard lock(inner_->listeners_mutex);
    inner_->notice_listeners.push_back(std::move(listener));
}

void Client::emit(Change change) const {
    if (cached(change.kind)) inner_->dirty.store(true);
    std::vector<ChangeListener> listeners;
    {
        std::lock_guard lock(inner_->listeners_mutex);
        listeners = inner_->change_listeners;
    }
    for (const auto& l : listeners) call_listener(l, change);
}

void emit_all(const Client& client, const Changes& changes) {
    if (changes.list.empty()) return;
    auto& inner = *client.inner();
    if (std::any_of(changes.list.begin(), changes.list.end(),
                    [](const Change& c) { return cached(c.kind); }))
        inner.dirty.store(true);
    // Each change goes to the listeners there are when it is told, as Client::emit does; the
    // copy of the list keeps its room from one change to the next.
    std::vector<ChangeListener> listeners;
    for (const auto& c : changes.list) {
        {
            std::lock_guard lock(inner.listeners_mutex);
            listeners.assign(inner.change_listeners.begin(), inner.change_listeners.end());
        }
        for (const auto& l : listeners) call_listener(l, c);
    }
}

void deliver(const Client& client, const Notice& notice) {
    std::vector<NoticeListener> listeners;
    {
        std::lock_guard lock(client.inner()->listeners_mutex);
        listeners = client.inner()->notice_listeners;
    }
    for (const auto& l : listeners) call_listener(l, notice);
}

bool spawn(const Client& client, boost::asio::awaitable<void> task, std::string_view what) {
    auto& inner = *client.inner();
    if (!inner.shutdown.load(std::memory_order_relaxed)) {
        auto work = std::make_shared<boost::asio::awaitable<void>>(std::move(task));
        auto* context = &inner.runtime.context();
        if (inner.runtime.post([context, work] {
                boost::asio::co_spawn(*context, std::move(*work), boost::asio::detached);
            }))
            return true;
    }
    log::debug(kTarget, "engine stopped", {{"task", std::string(what)}});
    return false;
}

void on_runtime(const Client& client, std::function<void(Inner&)> work) {
    auto inner = client.inner();
    if (inner->shutdown.load(std::memory_order_relaxed)) return;
    inner->runtime.post([inner, work = std::move(work)] { work(*inner); });
}

void store_status(const Client& client, std::uint8_t status) {
    std::uint8_t old;
    {
        std::lock_guard lock(client.inner()->status_mutex);
        old = client.inner()->status;
        client.inner()->status = status;
    }
    if (old != status) client.emit(Change::status());
}

void Client::set_state(std::uint8_t status) const {
    store_status(*this, status);
    if (status == kConnected) {
        inner_->online.notify_all();
        inner_->outbox_wake.notify_one();
    }
}

std::uint8_t Client::status() const {
    std::lock_guard lock(inner_->status_mutex);
    return inner_->status;
}

sync::RwLock<store::Store>::ReadGuard Client::store() const {
    return inner_->store.read();
}

void Client::shutdown() const {
    inner_->shutdown.store(true, std::memory_order_relaxed);
    {
        std::lock_guard lock(inner_->link_mutex);
        inner_->link.reset();
    }
    // A file write under way ends first, so that nothing writes into the files folder later;
    // its outcome still reaches the running runtime.
    inner_->file_pool.stop();
    // Stopping the runtime ends the connection and every engine task; from a thread of the
    // caller's it returns once the engine's threads have ended.
    inner_->runtime.stop();
    // A write under way finishes first; the last one then holds the final state.
    inner_->cache_thread.stop();
    save_cache(*this);
}

void Client::typing(const tamsel_proto::ids::ChannelId& channel) const {
    auto bytes = tamsel_proto::encode(
        tamsel_proto::ClientFrame{tamsel_proto::client_frame::Typing{channel}});
    std::lock_guard lock(inner_->link_mutex);
    if (inner_->link) inner_->link->frames.push(std::move(bytes));
}

namespace {

ClientError unexpected_in(std::string_view target, tamsel_proto::rpc::Response response) {
    log::warn(target, "unexpected response", {{"res", tamsel_proto::debug(response)}});
    return ClientError::from_rpc(tamsel_proto::rpc::rpc_error::Internal{});
}

}  // namespace

namespace inbox {
ClientError unexpected(tamsel_proto::rpc::Response response) {
    return unexpected_in("tamsel_core::client::inbox", std::move(response));
}
}  // namespace inbox

namespace actions {
ClientError unexpected(tamsel_proto::rpc::Response response) {
    return unexpected_in("tamsel_core::client::actions", std::move(response));
}
}  // namespace actions

}  // namespace tamsel_core::client

/*
 * Moves files between the server, the engine's folder on disk and the caller, and signs the user
 * out. The public Client methods, sign_out excepted, wrap a task coroutine in on_engine, which
 * runs it on the engine's runtime and hands its outcome back; the task in turn passes opens,
 * reads, copies and renames to the file threads through on_disk. Stored files are written under a
 * temporary name, flushed and renamed, so a file found under its final name was written whole.
 * fetch_task and open_task rely on that and share the stored original of a file. Uploads are sent
 * piece by piece from a body source.
 */
#include "tamsel_core/client/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include "inner.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/rpc/error.hpp"

namespace tamsel_core::client {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace rpc = tamsel_proto::rpc;
using tamsel_proto::Err;
using tamsel_proto::model::FileInfo;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::string_view kFilesTarget = "tamsel_core::client::files";
constexpr std::string_view kTooLarge = "That file is larger than this server accepts.";
constexpr std::string_view kBackgroundFailed = "background task failed";

// Steps over whole code points from each end and drops those with Unicode's White_Space property,
// so U+3000 goes as well as a plain space. An ill-formed sequence gives a negative c and ends the
// trimming there, with its bytes kept. Text of nothing but white space gives an empty view.
std::string_view trim_white_space(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    // ICU's U8_ macros index with 32-bit signed integers, so the length is capped before they see
    // it.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::size_t cut_at(std::string_view s, std::size_t limit) {
    if (limit >= s.size()) return s.size();
    // s[n] is the first byte left out; while it is a continuation byte the cut would split a
    // character, so the cut moves back. For "aé" (61 C3 A9) and a limit of 2, s[2] is A9, so n
    // becomes 1 and only "a" is kept.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Cuts the stem and keeps the extension, so that the file type survives. The caller passes only
// names longer than kNameLimit, which puts the cut before the last dot, so the extension is not
// repeated. A name without a dot, with its only dot in front, or with an extension that would fill
// the limit by itself is cut at the end instead.
std::string shorten(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot < files::kNameLimit) {
        const std::string_view extension = std::string_view(name).substr(dot);
        std::string out = name.substr(0, cut_at(name, files::kNameLimit - extension.size()));
        out += extension;
        return out;
    }
    return name.substr(0, cut_at(name, files::kNameLimit));
}

// Characters that change how a name shows without showing themselves: C0 and C1 controls
// (a line feed splits a listing, ESC drives a terminal) and the explicit bidi marks, embeddings,
// overrides and isolates ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf"). NUL is left for
// the caller, which makes it visible.
bool hidden_control(UChar32 c) {
    if (c == 0) return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

std::string strip_hidden(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    std::string out;
    out.reserve(s.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(p, at, length, c);
        // An ill-formed sequence has a negative c and is copied byte for byte; only decoded
        // characters are judged.
        if (c >= 0 && hidden_control(c)) continue;
        out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

std::string errno_text() {
    return std::strerror(errno);
}

// Creates the folder and its missing ancestors, each 0700.
void make_folders(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) return;
    // mkdir makes one level only, so parents come first; the two tests end the recursion at a
    // root, whose parent is itself. The result of mkdir is not looked at: another thread may have
    // made the folder meanwhile, and one that is really absent makes the caller's open of its
    // temporary file fail.
    if (folder.has_relative_path() && folder.parent_path() != folder)
        make_folders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

// A temporary name of its own for each write, within the file-name limit.
fs::path temporary_for(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    // The process id separates processes that share the folder, the counter separates writes
    // within this one. Two writers of the same target thus never fill one temporary file; the last
    // rename decides the content.
    const std::string suffix =
        ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // The extension is dropped before the suffix is added: "photo.jpg" becomes something like
    // "photo.part-4711-0".
    std::string stem = fs::path(target.filename()).replace_extension().string();
    if (stem.size() + suffix.size() > files::kNameLimit)
        stem.resize(cut_at(stem, files::kNameLimit - suffix.size()));
    // In the target's own folder, because rename replaces a file in one step only within one file
    // system.
    return target.parent_path() / (stem + suffix);
}

std::optional<std::string> write_bytes(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. A signal
    // that arrives before anything is written gives EINTR and is simply tried again. Empty input
    // succeeds without a call.
    while (at < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text();
        }
        at += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// The same loop as write_bytes, followed by a flush. copy_atomically and download_task use
// write_bytes for their many pieces and flush once at the end.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_text();
        }
        at += static_cast<std::size_t>(n);
    }
    // The final name must never point at bytes that a crash could still lose.
    if (::fdatasync(fd) != 0) return errno_text();
    return std::nullopt;
}

// The whole content of a regular file; none when it cannot be read.
std::optional<Bytes> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<Bytes> out;
    // Asked of the open descriptor rather than the path, so that the answer is about the very file
    // that is read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        Bytes bytes;
        // Only a hint that saves regrowth; the loop reads until the end of the file, whatever its
        // length has become.
        bytes.reserve(static_cast<std::size_t>(info.st_size));
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            const auto n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            // The result is set only here, at the end of the file. A read error leaves it empty,
            // so a partial content is never returned as the whole.
            if (n == 0) {
                out = std::move(bytes);
                break;
            }
            bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
        }
    }
    ::close(fd);
    return out;
}

bool success(unsigned status) {
    return status >= 200 && status <= 299;
}

const transport::HttpClient& web_client(Inner& inner) {
    // Built at the first request and then shared by later ones; call_once lets tasks on several
    // threads ask at the same time. The reference stays good as long as inner does.
    std::call_once(inner.web_once, [&] { inner.web_client.emplace(inner.options); });
    return *inner.web_client;
}

std::string url_of(const Inner& inner, std::string_view path) {
    std::string url(transport::without_trailing_slashes(inner.server));
    url += path;
    return url;
}

// As an HTML form sends it: letters, digits and "*-._" as they are, a space as "+", every
// other byte as %XX.
std::string form_encoded(std::string_view text) {
    static constexpr auto kKept =
        boost::urls::grammar::alnum_chars + boost::urls::grammar::lut_chars("*-._");
    boost::urls::encoding_opts options;
    // The name "a b&c.txt" becomes "a+b%26c.txt", and a plus sign in the text becomes %2B, so it
    // is not taken for a space.
    options.space_as_plus = true;
    return boost::urls::encode(text, kKept, options);
}

// A function rather than a coroutine lambda, because the parameters are moved into the coroutine's
// frame and live until the task ends; a lambda's captures would go with the lambda object.
template <class T>
asio::awaitable<void> deliver(std::shared_ptr<sync::ReplySender<Outcome<T>>> to,
                              asio::awaitable<Outcome<T>> task) {
    to->send(co_await std::move(task));
}

// Runs the task on the engine's runtime, so that shutdown ends it with everything it holds,
// and waits for its outcome on the caller's executor.
template <class T>
asio::awaitable<Outcome<T>> on_engine(std::shared_ptr<Inner> inner,
                                      asio::awaitable<Outcome<T>> task) {
    auto [sender, receiver] = sync::reply_slot<Outcome<T>>();
    auto to = std::make_shared<sync::ReplySender<Outcome<T>>>(std::move(sender));
    // An awaitable can be moved but not copied. Behind shared pointers, it and the sender can be
    // captured by a lambda that stays copyable. The lambda must run at most once, as it moves the
    // task out.
    auto work = std::make_shared<asio::awaitable<Outcome<T>>>(std::move(task));
    auto& context = inner->runtime.context();
    // The task is spawned detached, so a caller that is destroyed while waiting does not end it;
    // it runs on with its own sender. Nothing is queued until the caller awaits on_engine, since
    // an awaitable starts lazily.
    const bool queued = inner->runtime.post([&context, to = std::move(to), work = std::move(work)] {
        asio::co_spawn(context, deliver<T>(to, std::move(*work)), asio::detached);
    });
    if (!queued) co_return Err{files::transfer(kBackgroundFailed)};
    auto outcome = co_await receiver.wait();
    // No outcome means that the sender went away without sending, as when the runtime ends the
    // task.
    if (!outcome) co_return Err{files::transfer(kBackgroundFailed)};
    co_return std::move(outcome).value();
}

// Runs blocking file work on the engine's file threads and waits for its result there; none
// when the engine stops first. The work must own everything it touches: the waiting task may
// be destroyed while it runs. Callers name the work before awaiting it: GCC 12 mishandles a
// lambda made inside a co_await expression.
template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> on_disk(Inner& inner, F work) {
    using T = std::invoke_result_t<F>;
    auto [sender, receiver] = sync::reply_slot<T>();
    // The pool takes a std::function, which must be copyable, so the sender is held by a shared
    // pointer. For the same reason the work itself may capture only what can be copied.
    auto to = std::make_shared<sync::ReplySender<T>>(std::move(sender));
    const bool queued =
        inner.file_pool.post([to, work = std::move(work)]() mutable { to->send(work()); });
    if (!queued) co_return std::nullopt;
    auto outcome = co_await receiver.wait();
    // When the pool's stop drops a queued job, the sender goes with it, and the wait ends without
    // a value.
    if (!outcome) co_return std::nullopt;
    co_return std::move(outcome).value();
}

// Keeps the bytes in a file of their own; the failure's text, if any.
asio::awaitable<std::optional<std::string>> keep(Inner& inner, fs::path path,
                                                 std::shared_ptr<const Bytes> bytes) {
    // The lambda shares ownership of the bytes, because the file thread may still be writing them
    // after the waiting coroutine is gone.
    auto write = [path = std::move(path), bytes] { return files::write_atomically(path, *bytes); };
    auto failed = co_await on_disk(inner, std::move(write));
    // Two levels of optional: the outer one is empty when the work gave no result, the inner one
    // is empty when the write succeeded.
    if (!failed) co_return std::string(kBackgroundFailed);
    co_return std::move(*failed);
}

// A missing sign-in and a missing file keep their own kinds, so that callers can tell them from a
// transfer that failed; other statuses become text.
ClientError status_error(unsigned status) {
    if (status == 401) return ClientError::from_rpc(rpc::rpc_error::Unauthenticated{});
    if (status == 404) return ClientError::from_rpc(rpc::rpc_error::NotFound{"file"});
    return files::transfer(transport::status_line(status));
}

asio::awaitable<Outcome<Bytes>> get_task(Client client, std::string path,
                                         std::uint64_t limit = transport::kReplyLimit) {
    // The reference holds through every suspension because client is a by-value parameter, kept in
    // the coroutine's frame.
    auto& inner = *client.inner();
    transport::HttpRequest request;
    request.url = url_of(inner, path);
    request.bearer = inner.token;
    request.body_limit = limit;
    log::debug(kFilesTarget, "file request", {{"path", path}});
    auto response = co_await web_client(inner).send(std::move(request), &success);
    if (!response) co_return Err{files::transfer(response.error().text)};
    auto& r = response.value();
    // With a good status, a body that broke off is an error and not a short file. With another
    // status the status itself is reported, whether or not the body arrived whole.
    if (success(r.status)) {
        if (r.broken) co_return Err{files::transfer(r.broken->text)};
        co_return std::move(r.body);
    }
    co_return Err{status_error(r.status)};
}

// An open file descriptor, closed with the last owner.
struct OpenFd {
    int fd = -1;
    // Takes the result of open as it is: a failed open gives -1, which the owner checks and the
    // destructor skips.
    explicit OpenFd(int f) : fd(f) {}
    ~OpenFd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor twice, and by then the number may belong to another
    // file. Sharing goes through a shared_ptr instead.
    OpenFd(const OpenFd&) = delete;
    OpenFd& operator=(const OpenFd&) = delete;
};

// Makes `target` hold `source`'s bytes, by a temporary file renamed over it.
std::optional<std::string> copy_atomically(const fs::path& source, const fs::path& target) {
    const OpenFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.fd < 0) return errno_text();
    make_folders(target.parent_path());
    const auto temporary = temporary_for(target);
    std::optional<std::string> failed;
    {
        // O_TRUNC empties a leftover of the same name from an earlier process, and O_NOFOLLOW
        // makes the open fail when the name is a symbolic link. Only the user may read the file.
        const OpenFd to(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (to.fd < 0) return errno_text();
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            const auto n = ::read(from.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = errno_text();
                break;
            }
            if (n == 0) break;
            failed = write_bytes(to.fd, std::span(buffer.data(), static_cast<std::size_t>(n)));
            if (failed) break;
        }
        // Flushed before the rename, so that the final name does not appear ahead of the bytes.
        // The text is taken at once, as the close at the end of this block may change errno.
        if (!failed && ::fdatasync(to.fd) != 0) failed = errno_text();
    }
    if (!failed && ::rename(temporary.c_str(), target.c_str()) != 0) failed = errno_text();
    // A failure removes only the temporary file; whatever the target held before is still there.
    if (failed) ::unlink(temporary.c_str());
    return failed;
}

// Downloads the server path straight into `target` (by a temporary file renamed over it), so
// that the file is never held in memory; at most `limit` bytes are taken.
asio::awaitable<Outcome<std::monostate>> download_task(Client client, std::string path,
                                                       std::uint64_t limit, fs::path target) {
    auto& inner = *client.inner();
    // Captures a copy of the path, not a reference: the coroutine may be destroyed while the file
    // thread is still at work.
    auto open = [target] {
        make_folders(target.parent_path());
        const auto temporary = temporary_for(target);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        return std::make_pair(std::make_shared<OpenFd>(fd), temporary);
    };
    auto opened = co_await on_disk(inner, std::move(open));
    if (!opened) co_return Err{files::transfer(kBackgroundFailed)};
    const std::shared_ptr<OpenFd> file = opened->first;
    const fs::path temporary = opened->second;
    if (file->fd < 0) co_return Err{files::transfer(errno_text())};
    transport::HttpRequest request;
    request.url = url_of(inner, path);
    request.bearer = inner.token;
    request.body_limit = limit;
    // The sink is a co-owner of the descriptor, which therefore stays open as long as the request
    // may still write to it. It gives back the error's text, or nothing when the piece was
    // written.
    request.body_sink = [file](std::span<const std::uint8_t> bytes) {
        return write_bytes(file->fd, bytes);
    };
    log::debug(kFilesTarget, "file request", {{"path", path}});
    auto response = co_await web_client(inner).send(std::move(request), &success);
    std::optional<ClientError> failed;
    if (!response) {
        failed = files::transfer(response.error().text);
    } else if (!success(response.value().status)) {
        failed = status_error(response.value().status);
    } else if (response.value().broken) {
        failed = files::transfer(response.value().broken->text);
    }
    // Run after a failed transfer too, since it also removes the temporary file. ok is fixed here:
    // only a complete download is flushed and renamed, and an error in either step removes the
    // file as well.
    auto finish = [file, temporary, target, ok = !failed]() -> std::optional<std::string> {
        std::optional<std::string> error;
        if (ok && ::fdatasync(file->fd) != 0) error = errno_text();
        if (ok && !error && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno_text();
        if (!ok || error) ::unlink(temporary.c_str());
        return error;
    };
    auto finished = co_await on_disk(inner, std::move(finish));
    // The transfer's own failure comes first, as it is the cause; the outcome of the clean-up
    // matters only when the transfer succeeded.
    if (failed) co_return Err{std::move(*failed)};
    if (!finished) co_return Err{files::transfer(kBackgroundFailed)};
    if (*finished) co_return Err{files::transfer(**finished)};
    co_return std::monostate{};
}

// Looks on disk first, then asks the server and keeps a copy for the next time. Without a size it
// fetches the original, with one a thumbnail.
asio::awaitable<Outcome<Bytes>> fetch_task(Client client, tamsel_proto::ids::FileId id,
                                           std::optional<std::uint32_t> size) {
    const auto text = id.to_string();
    // The size is part of the name, so thumbnails of different sizes do not replace each other:
    // size 256 gives the id followed by "-256". The "-original" name is the one that open_task
    // uses, so a file fetched by either is found by both.
    const auto blob = client.inner()->files_dir /
                      (size ? text + "-" + std::to_string(*size) : text + "-original");
    auto& inner = *client.inner();
    auto read = [blob] { return read_file(blob); };
    auto cached = co_await on_disk(inner, std::move(read));
    // A file that is absent or unreadable, or a pool that gave no answer, is no error here; the
    // server is asked instead.
    if (cached && *cached) co_return std::move(**cached);
    const std::string path =
        "/api/files/" + text + (size ? "/thumb/" + std::to_string(*size) : std::string());
    auto bytes = co_await get_task(client, path, size ? files::kThumbnailLimit : files::kHeldLimit);
    if (!bytes) co_return bytes;
    // Shared with the write, which may outlast this coroutine if it is destroyed while waiting.
    auto kept = std::make_shared<Bytes>(std::move(bytes.value()));
    auto failed = co_await keep(inner, blob, kept);
    // Only logged: the caller has the bytes, and the next fetch merely downloads them again.
    if (failed) log::debug(kFilesTarget, "keeping a file failed", {{"err", *failed}});
    // The write has ended, whether or not it worked: the bytes are the caller's again.
    co_return std::move(*kept);
}

// Gives a path that another program can open under the file's own name. The copy is reused if it
// exists; otherwise it is made from the stored original, which is downloaded first when absent.
asio::awaitable<Outcome<fs::path>> open_task(Client client, FileInfo file) {
    auto& inner = *client.inner();
    const auto text = file.id.to_string();
    // Each id has its own folder, so two files both named "report.pdf" do not meet.
    const auto copy = inner.files_dir / text / files::safe_name(file.name);
    const auto blob = inner.files_dir / (text + "-original");
    // 2 means the named copy is there, 1 only the stored original, 0 neither. Both questions go to
    // the file threads in one trip.
    auto look = [copy, blob] {
        std::error_code ec;
        if (fs::exists(copy, ec)) return 2;
        return fs::is_regular_file(blob, ec) ? 1 : 0;
    };
    auto there = co_await on_disk(inner, std::move(look));
    if (!there) co_return Err{files::transfer(kBackgroundFailed)};
    if (*there == 2) co_return copy;
    if (*there == 0) {
        // Straight to the disk: a file may be far larger than what is fine to hold in memory.
        auto fetched = co_await download_task(client, "/api/files/" + text,
                                              files::file_limit(file.size), blob);
        if (!fetched) co_return Err{std::move(fetched.error())};
    }
    // A path to nothing would only fail later, in the program that opens it.
    auto write = [blob, copy] { return copy_atomically(blob, copy); };
    auto failed = co_await on_disk(inner, std::move(write));
    if (!failed) co_return Err{files::transfer(kBackgroundFailed)};
    if (*failed) co_return Err{files::transfer(**failed)};
    co_return copy;
}

// A regular file sent from disk: the length it had when opened, and the one buffer its pieces
// are read into.
struct UploadFile {
    OpenFd file;
    // The length announced to the server, fixed at opening; same_size holds the file to it.
    std::uint64_t size = 0;
    // Bytes handed out so far, which tells file_body when the last piece has been reached.
    std::uint64_t at = 0;
    std::vector<std::uint8_t> buffer;
    explicit UploadFile(int fd) : file(fd) {}
};

constexpr std::string_view kChanged = "the file changed while it was sent";

// The file ready to be sent, or why it cannot be. Never waits on a FIFO or a device: only a
// regular file is opened, and without blocking.
std::pair<std::shared_ptr<UploadFile>, std::string> open_for_upload(const fs::path& path) {
    struct stat info {};
    // Asked before opening, because opening a device can already have an effect on it.
    if (::stat(path.c_str(), &info) != 0) return {nullptr, errno_text()};
    if (!S_ISREG(info.st_mode)) return {nullptr, "not a regular file"};
    // Should the name lead to a FIFO by now, O_NONBLOCK keeps the open from waiting for a writer;
    // O_NOCTTY keeps a terminal from becoming the process's controlling one. The second check then
    // turns both away.
    auto opened = std::make_shared<UploadFile>(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (opened->file.fd < 0) return {nullptr, errno_text()};
    // The name may have been pointed elsewhere between the look and the open.
    if (::fstat(opened->file.fd, &info) != 0) return {nullptr, errno_text()};
    if (!S_ISREG(info.st_mode)) return {nullptr, "not a regular file"};
    opened->size = static_cast<std::uint64_t>(info.st_size);
    return {std::move(opened), {}};
}

// Asks the descriptor, so a path that is renamed or replaced during the upload does not disturb
// it. A failed fstat counts as a change.
bool same_size(const UploadFile& f) {
    struct stat info {};
    return ::fstat(f.file.fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == f.size;
}

// Each piece is read when the connection takes it, so that no more than one piece of the file
// is ever in memory; a file that grows or shrinks meanwhile ends the upload.
transport::BodySource file_body(std::shared_ptr<UploadFile> f) {
    return transport::BodySource(f->size, [f](std::size_t most) -> transport::BodySource::Piece {
        if (!same_size(*f)) return Err{transport::Error{std::string(kChanged)}};
        // Grows to the largest piece asked for and never shrinks, so later pieces reuse the
        // memory.
        f->buffer.resize(std::max(f->buffer.size(), most));
        std::size_t got = 0;
        // read may return less than asked, so the piece is filled until it holds most bytes or the
        // file ends. A file of 100000 bytes, asked for 65536 at a time, gives 65536 and then
        // 34464.
        while (got < most) {
            const auto n = ::read(f->file.fd, f->buffer.data() + got, most - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Err{transport::Error{errno_text()}};
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        f->at += got;
        if (got == 0) return Err{transport::Error{std::string(kChanged)}};
        // Looked at again before the last piece is handed over, so that a file which grew during
        // the final read still ends the upload instead of arriving cut off.
        if (f->at == f->size && !same_size(*f)) return Err{transport::Error{std::string(kChanged)}};
        // The span points into the shared buffer and is good only until the next piece is asked
        // for.
        return std::span<const std::uint8_t>(f->buffer.data(), got);
    });
}

constexpr std::string_view kCancelled = "cancelled";

// Sends any body source, whether from memory or from disk, as one POST and decodes the server's
// reply. The name travels in the query, the type in a header.
asio::awaitable<Outcome<FileInfo>> upload_task(Client client, std::string name, std::string mime,
                                               transport::BodySource body,
                                               std::function<void(std::uint64_t)> progress,
                                               UploadCancel cancel) {
    auto& inner = *client.inner();
    if (cancel.cancelled()) co_return Err{files::transfer(kCancelled)};
    transport::HttpRequest request;
    request.method = "POST";
    request.url = url_of(inner, "/api/files?name=" + form_encoded(name));
    request.bearer = inner.token;
    request.headers.emplace_back("Content-Type", std::move(mime));
    const std::uint64_t size = body.size;
    // Wraps the source so that a cancel takes effect at the next piece: the source then reports an
    // error, which ends the request. A cancel after the last piece was taken is not seen here.
    body.next = [next = std::move(body.next), cancel](std::size_t most) {
        if (cancel.cancelled())
            return transport::BodySource::Piece(Err{transport::Error{std::string(kCancelled)}});
        return next(most);
    };
    request.body = std::move(body);
    request.chunk = 65536;
    // The total lives in the lambda, which is why it is mutable. Progress is told the sum so far,
    // not the step: after pieces of 65536 and 34464 it hears 65536 and then 100000. An empty
    // function is skipped.
    request.sent = [total = std::uint64_t{0},
                    progress = std::move(progress)](std::size_t n) mutable {
        total += n;
        if (progress) progress(total);
    };
    log::debug(kFilesTarget, "file upload", {{"bytes", size}});
    auto response = co_await web_client(inner).send(std::move(request),
                                                    [](unsigned status) { return status != 413; });
    if (!response) co_return Err{files::transfer(response.error().text)};
    const auto& r = response.value();
    // Checked before a broken body, so that a server which refuses the size and cuts the
    // connection still yields the clear message.
    if (r.status == 413)
        co_return Err{ClientError::from_rpc(rpc::rpc_error::Invalid{std::string(kTooLarge)})};
    if (r.broken) co_return Err{files::transfer(r.broken->text)};
    // Other statuses are not judged by number: the body itself carries either the stored file's
    // details or an RPC error, and a body that does not decode is a failed transfer.
    auto decoded = tamsel_proto::mp::decode<tamsel_proto::Result<FileInfo, rpc::RpcError>>(r.body);
    if (!decoded) co_return Err{files::transfer(decoded.error().text)};
    auto& reply = decoded.value();
    if (!reply) co_return Err{ClientError::from_rpc(std::move(reply.error()))};
    co_return std::move(reply.value());
}

asio::awaitable<Outcome<FileInfo>> upload_file_task(Client client, fs::path path, std::string name,
                                                    std::string mime,
                                                    std::function<void(std::uint64_t)> progress,
                                                    UploadCancel cancel) {
    auto open = [path = std::move(path)] { return open_for_upload(path); };
    auto opened = co_await on_disk(*client.inner(), std::move(open));
    if (!opened) co_return Err{files::transfer(kBackgroundFailed)};
    // A null file comes with the reason in second.
    if (!opened->first) co_return Err{files::transfer(opened->second)};
    co_return co_await upload_task(client, std::move(name), std::move(mime),
                                   file_body(std::move(opened->first)), std::move(progress),
                                   std::move(cancel));
}

// The messages the user wrote and the server never took outlive a sign-out that the server
// chose; written before the logout, so that a process ended meanwhile loses none of them.
void keep_unsent(const Client& client, Unsent unsent) {
    const auto& path = client.inner()->cache_path;
    // Without a cache path there is nowhere to keep messages, and nothing to remove.
    if (!path) return;
    // The other choice deletes what an earlier sign-out may have kept, and writes nothing.
    if (unsent == Unsent::Remove) return cache::remove_kept_outbox(*path);
    auto outbox = outbox_for_cache(client);
    if (outbox.messages.empty()) return;
    // A failure here is logged and does not hold up the sign-out.
    if (auto failed = cache::keep_outbox(*path, outbox))
        log::warn(kFilesTarget, "keeping the unsent messages failed", {{"err", *failed}});
}

asio::awaitable<void> sign_out_task(Client client, Unsent unsent) {
    // Owns the engine's state to the end of the coroutine, as it is still needed after the
    // shutdown.
    auto inner = client.inner();
    // First, so that a server that keeps the logout waiting cannot keep the cache writing.
    inner->cache_off.store(true);
    if (inner->cache_writer) inner->cache_writer->switch_off();
    keep_unsent(client, unsent);
    transport::HttpRequest logout;
    logout.method = "POST";
    logout.url = url_of(*inner, "/api/auth/logout");
    logout.bearer = inner->token;
    // A limit of its own, so that an unreachable server delays the sign-out only that long.
    logout.total = inner->options.logout_timeout;
    auto ignored = co_await transport::HttpClient(inner->options).send(std::move(logout), nullptr);
    // The outcome is only logged: the local data goes whether or not the server heard of the
    // logout.
    if (!ignored) log::debug(kFilesTarget, "logout failed", {{"err", ignored.error().text}});
    // Ends the running tasks before the files go; a download still under way would otherwise make
    // the folder again through make_folders.
    client.shutdown();
    if (inner->cache_writer) inner->cache_writer->wipe();
    std::error_code ec;
    // The error_code form does not throw, and its result is ignored.
    fs::remove_all(inner->files_dir, ec);
}

}  // namespace

namespace files {

// Turns a name from elsewhere into a single file name that is not empty, not hidden and within
// kNameLimit bytes. For example "docs/ .profile " loses its folder, then its spaces, and ends as
// "file.profile".
std::string safe_name(std::string_view raw) {
    // Done first, because an invisible mark in front would keep white space from being trimmed and
    // a leading dot from being seen.
    const std::string visible = strip_hidden(raw);
    std::string_view name = visible;
    const auto slash = name.find_last_of("/\\");
    // Both kinds of slash count, so a Windows path is cut to its last part too. A name that ends
    // in a slash leaves nothing and becomes "file".
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    name = trim_white_space(name);
    std::string out;
    // The prefix also covers "." and "..", which would name a folder: ".." becomes "file..".
    if (name.empty() || name.front() == '.') out = "file";
    out += name;
    std::replace(out.begin(), out.end(), '\0', '_');
    // Last, since the prefix may have pushed the name over the limit.
    if (out.size() > kNameLimit) out = shorten(out);
    return out;
}

// Readers of the path see the old content or the new, never a part of it. Blocks on the disk, so
// coroutines here reach it through keep.
std::optional<std::string> write_atomically(const fs::path& path,
                                            std::span<const std::uint8_t> bytes) {
    make_folders(path.parent_path());
    const auto temporary = temporary_for(path);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_text();
    auto failed = write_all(fd, bytes);
    // Closed by hand rather than by OpenFd, because close can report a write error that must stop
    // the rename. An earlier error is kept, as it is the cause.
    if (::close(fd) != 0 && !failed) failed = errno_text();
    if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = errno_text();
    if (failed) ::unlink(temporary.c_str());
    return failed;
}

// Allows the announced size plus a margin of kFileMargin or one sixty-fourth, whichever is larger.
// For 6400000000 bytes the sixty-fourth is 100000000, so at least 6500000000 are accepted.
std::uint64_t file_limit(std::uint64_t size) {
    return size + std::max<std::uint64_t>(kFileMargin, size / 64);
}

// For names that are shown rather than used on disk: unlike safe_name, it keeps slashes, white
// space and NUL, and does not shorten.
std::string without_hidden_controls(std::string_view name) {
    return strip_hidden(name);
}

ClientError transfer(std::string_view text) {
    return ClientError::transfer(std::string(text));
}

}  // namespace files

asio::awaitable<Outcome<Bytes>> Client::fetch_file(tamsel_proto::ids::FileId id,
                                                   std::optional<std::uint32_t> size) const {
    // The task gets a copy of this Client, as do the others below, so the object may go away
    // before the task has ended.
    return on_engine(inner_, fetch_task(*this, id, size));
}

asio::awaitable<Outcome<fs::path>> Client::open_file(FileInfo file) const {
    return on_engine(inner_, open_task(*this, std::move(file)));
}

asio::awaitable<Outcome<FileInfo>> Client::upload(std::string name, std::string mime, Bytes data,
                                                  std::function<void(std::uint64_t)> progress,
                                                  UploadCancel cancel) const {
    // The data moves into shared storage that the body source holds while the request runs.
    transport::BodySource body(std::make_shared<const Bytes>(std::move(data)));
    return on_engine(inner_, upload_task(*this, std::move(name), std::move(mime), std::move(body),
                                         std::move(progress), std::move(cancel)));
}

asio::awaitable<Outcome<FileInfo>> Client::upload_file(fs::path path, std::string name,
                                                       std::string mime,
                                                       std::function<void(std::uint64_t)> progress,
                                                       UploadCancel cancel) const {
    return on_engine(inner_,
                     upload_file_task(*this, std::move(path), std::move(name), std::move(mime),
                                      std::move(progress), std::move(cancel)));
}

asio::awaitable<Outcome<Bytes>> Client::get(std::string path) const {
    // Held in memory under the default limit, kReplyLimit, and not stored on disk.
    return on_engine(inner_, get_task(*this, std::move(path)));
}

asio::awaitable<void> Client::sign_out(Unsent unsent) const {
    // Not through on_engine: the task shuts the engine down halfway, which would end the task
    // itself before the local files were removed.
    return sign_out_task(*this, unsent);
}

}  // namespace tamsel_core::client

/*
 * Places a copy of a file in the download folder without replacing anything there. `save_copy()`
 * claims a free name through `numbered()` with an exclusive create, then streams the bytes through
 * `copy_all()` and `write_all()`. `download_folder()` names the destination and creates nothing
 * itself. Failures come back as an empty optional without a reason.
 */
#include "ui/viewer/download.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QStandardPaths>

#include "app/env.hpp"
#include "tamsel_core/client/files.hpp"

namespace tamsel::ui::viewer {
namespace {

// Owns one descriptor; a negative value means a failed open or one already closed. It cannot be
// copied, since a second owner would close the same number again, perhaps after it had been
// reused.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close reported an error (a write that did not land).
    bool close() {
        const int fd = fd_;
        // Cleared before closing, so the destructor does not close it again even when this close
        // fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // `write` may take only part of the data, so the loop advances by what was accepted.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copy_all(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        // Zero is the end of the file, so an empty source makes an empty copy and succeeds.
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace

std::pair<std::string, std::string> split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // ".profile" has no extension here, so its second name is ".profile (2)".
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered(std::string_view name, unsigned n) {
    if (n < 2) return std::string(name);
    auto [stem, extension] = split_name(name);
    return stem + " (" + std::to_string(n) + ")" + extension;
}

std::optional<std::filesystem::path> download_folder() {
    const char* home = ::getenv("HOME");
    if (!home || !*home || !env::valid_utf8(home)) return std::nullopt;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) return std::filesystem::path(home) / "Downloads";
    return std::filesystem::path(folder.toStdString());
}

std::optional<std::filesystem::path> save_copy(const std::filesystem::path& source,
                                               const std::filesystem::path& folder,
                                               std::string_view name) {
    // Opened before the folder is made, so an unreadable source leaves no new folder behind.
    Fd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    const std::string safe = tamsel_core::client::files::safe_name(name);
    for (unsigned n = 1;; ++n) {
        const auto path = folder / numbered(safe, n);
        // Created here or not at all: a name that exists, even as a dangling link, is passed by.
        Fd to(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (to.get() < 0) {
            // Only a taken name leads to the next number; another error, such as a missing
            // permission, would likely recur for every name and keep the loop going.
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        if (copy_all(from.get(), to.get()) && to.close()) return path;
        ::unlink(path.c_str());
        return std::nullopt;
    }
}

}  // namespace tamsel::ui::viewer

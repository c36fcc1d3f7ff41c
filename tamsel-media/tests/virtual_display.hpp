#pragma once

// A virtual X display of its own (Xvfb) for the screen capture's tests and benchmark; empty
// where none can be started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace media_support {

class VirtualDisplay {
  public:
    // "WIDTHxHEIGHTxDEPTH".
    explicit VirtualDisplay(const std::string& screen = "1920x1080x24") {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            return;
        }
        if (child == 0) {
            // The server writes its display number to the descriptor it is given.
            ::fcntl(pipe_fds[1], F_SETFD, 0);
            const std::string fd = std::to_string(pipe_fds[1]);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pid_ = child;
        ::close(pipe_fds[1]);
        std::string number;
        pollfd ready{pipe_fds[0], POLLIN, 0};
        while (::poll(&ready, 1, 10'000) > 0) {
            char c = 0;
            if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        ::close(pipe_fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }

    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace media_support

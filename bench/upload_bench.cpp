// What an upload from disk costs: the engine sends a 256 MB file through its HTTP client to a
// loopback server, against the same bytes read from the same file and written on a raw
// loopback socket to the same server, in the same run. The server reads and drops what comes
// (a server that kept the bytes would only measure itself), then answers with a file record.
// Besides the ratio, the process's resident memory is sampled while the engine uploads: a file
// sent from disk must not be held in memory.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "medians.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_testing/msgpack_builder.hpp"

namespace {

namespace fs = std::filesystem;
using tamsel_core::client::Client;
using tamsel_core::client::Outcome;
using tamsel_proto::model::FileInfo;

// 256 << 20 is 268,435,456 bytes, which is exactly 4,096 pieces of kPiece, so the loop in BigFile,
// which steps by whole pieces, ends on this size. A size that is no multiple of kPiece would make
// the file longer than the Content-Length the raw benchmark announces.
constexpr std::uint64_t kSize = std::uint64_t{256} << 20;
constexpr std::size_t kPiece = 65536;

// The body is built before the head because Content-Length needs its exact size. The counts given
// to map() must match the pairs that follow: one for "Ok", then four for id, name, mime and size.
// The size field says kSize whatever was received, so the small warm-up upload gets the same
// record.
std::string stored_reply() {
    tamsel_testing::MsgpackBuilder b;
    std::array<std::uint8_t, 16> id{};
    id.fill(0x42);
    b.map(1).str("Ok").map(4).str("id").bin(id).str("name").str("big.bin");
    b.str("mime").str("application/octet-stream").str("size").uint(kSize);
    auto body = b.take();
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/msgpack\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out.append(body.begin(), body.end());
    return out;
}

// A write on a socket may take just part of the data, so the pointer and the remaining size move
// on by what was taken. An interrupted call is tried again; another error, or a write of nothing,
// ends in false with part of the data possibly sent. A size of zero succeeds at once.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One connection at a time: the request's head, then Content-Length bytes read and dropped,
// then the answer.
class Sink {
  public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero here, so the kernel picks a free one; getsockname below reads it
        // back for port().
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 16);
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        // The thread starts last, once the socket listens and port_ is set. A client can connect
        // before serve() reaches its first accept, since the backlog holds the connection.
        thread_ = std::thread([this] { serve(); });
    }
    ~Sink() {
        // Set before the shutdown, which on Linux wakes an accept that is blocked: serve() then
        // goes back to its loop condition and must find the flag already true, or it would go
        // round again. The join also waits for a connection still being served.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        static const std::string reply = stored_reply();
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            std::size_t end = std::string::npos;
            while (end == std::string::npos) {
                const auto n = ::read(c, buffer.data(), buffer.size());
                if (n <= 0) break;
                head.append(buffer.data(), static_cast<std::size_t>(n));
                end = head.find("\r\n\r\n");
            }
            if (end != std::string::npos) {
                std::uint64_t left = content_length(head.substr(0, end));
                // The reads for the head can bring the start of the body with them. With the blank
                // line found at 120 and 1,000 bytes read, 1000 - 120 - 4 = 876 body bytes are
                // already here. The min below keeps the unsigned subtraction from wrapping when
                // more arrived than was announced.
                const std::uint64_t already = head.size() - end - 4;
                left -= std::min(left, already);
                while (left > 0) {
                    const auto n =
                        ::read(c, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
                    if (n <= 0) break;
                    left -= static_cast<std::uint64_t>(n);
                }
                write_all(c, reply.data(), reply.size());
            }
            ::close(c);
        }
    }
    // Takes a copy because it lowercases the text to match the header in whatever case the client
    // wrote it. 15 is the length of "content-length:", and strtoull skips the blank after it.
    // Without the header the result is 0, so serve() answers without waiting for a body.
    static std::uint64_t content_length(std::string head) {
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto at = head.find("content-length:");
        if (at == std::string::npos) return 0;
        return std::strtoull(head.c_str() + at + 15, nullptr, 10);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct BigFile {
    // The process id keeps two runs at the same time out of each other's folder. path is
    // initialised from folder, so folder must stay declared first.
    fs::path folder =
        fs::temp_directory_path() / ("tamsel-upload-bench-" + std::to_string(::getpid()));
    fs::path path = folder / "big.bin";
    BigFile() {
        fs::create_directories(folder);
        std::ofstream out(path, std::ios::binary);
        std::vector<char> piece(kPiece);
        for (std::uint64_t at = 0; at < kSize; at += kPiece) {
            // Sets one byte in every 512 to the piece's number modulo 256, so neighbouring pieces
            // differ: piece 300 gets 300 - 256 = 44. The other bytes stay zero.
            for (std::size_t i = 0; i < kPiece; i += 512) piece[i] = static_cast<char>(at >> 16);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    ~BigFile() {
        // With an error code remove_all reports a failure there instead of throwing, which would
        // end the process from a destructor.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

BigFile& big_file() {
    static BigFile file;
    return file;
}

Sink& sink() {
    static Sink s;
    return s;
}

// The first two fields of statm are the total and the resident size, both counted in pages, hence
// the multiplication. If the file can't be read the result is 0.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The same bytes from the same file, read and written a piece at a time on a plain socket.
void BM_Reference_RawSocket(benchmark::State& state) {
    const auto& file = big_file();
    const std::string head =
        "POST /api/files?name=big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Length: " +
        std::to_string(kSize) + "\r\n\r\n";
    std::vector<char> piece(kPiece);
    for (auto _ : state) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(sink().port());
        if (::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            state.SkipWithError("no connection");
            break;
        }
        const int from = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = write_all(c, head.data(), head.size());
        for (ssize_t n; ok && (n = ::read(from, piece.data(), piece.size())) > 0;)
            ok = write_all(c, piece.data(), static_cast<std::size_t>(n));
        ::close(from);
        // Sink answers once it has taken the body and then closes, so reading to the end of the
        // stream makes the timing cover the delivery of the bytes and not just their copy into the
        // kernel's socket buffers.
        while (ok && ::read(c, piece.data(), piece.size()) > 0) {
        }
        ::close(c);
        if (!ok) state.SkipWithError("the write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The client and the path are taken by value, so the coroutine's frame keeps its own while it is
// suspended. out is a reference into upload(), which stays alive because it blocks in io.run()
// until the coroutine is done.
boost::asio::awaitable<void> upload_into(Client client, fs::path path,
                                         std::optional<Outcome<FileInfo>>& out) {
    out.emplace(co_await client.upload_file(path, "big.bin", "application/octet-stream",
                                            [](std::uint64_t) {}));
}

// Runs the coroutine to its end on the calling thread. The result stays empty if the coroutine
// leaves by an exception, which detached drops, so callers must test the optional before the
// outcome inside it.
std::optional<Outcome<FileInfo>> upload(const Client& client, const fs::path& path) {
    std::optional<Outcome<FileInfo>> result;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, upload_into(client, path, result), boost::asio::detached);
    io.run();
    return result;
}

void BM_UploadFromDisk(benchmark::State& state) {
    const auto& file = big_file();
    auto client = Client::start_with_cache("http://127.0.0.1:" + std::to_string(sink().port()),
                                           "bench-token", std::nullopt);
    // The engine's threads, its file pool and the sampler start before anything is measured.
    const fs::path small = file.folder / "small.bin";
    std::ofstream(small) << "warm";
    upload(client, small);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> most{0};
    std::thread sampler([&] {
        while (!done) {
            most = std::max<std::uint64_t>(most, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::uint64_t growth = 0;
    for (auto _ : state) {
        const std::uint64_t before = resident_bytes();
        most = before;
        const auto result = upload(client, file.path);
        // Growth is the sampled peak over the level just before this upload, and the largest of
        // the iterations is kept: from 100 MB to a peak of 109 MB counts as 9 MB. The min keeps
        // the unsigned difference from going below zero.
        growth = std::max(growth, most - std::min(most.load(), before));
        if (!result || !*result) {
            state.SkipWithError(result ? result->error().display().c_str() : "no result");
            break;
        }
    }
    // Must come before the join, as the sampler loops until it sees the flag. A failed upload
    // reaches this too, because it leaves the loop by break and not by return.
    done = true;
    sampler.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["rss_growth_mb"] = static_cast<double>(growth) / (1 << 20);
    client.shutdown();
}

// The iteration count and the real-time setting become part of the benchmark's name, which
// RatioReporter looks up in full, so a change here needs the same change there. Real time is used
// because the server, and for the upload the engine, work on other threads, which the main
// thread's CPU time would miss.
BENCHMARK(BM_Reference_RawSocket)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadFromDisk)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the usual table, the upload's throughput as a share of the raw socket's and
// the memory the upload added.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const char* engine = "BM_UploadFromDisk/iterations:3/real_time";
        const double raw = real("BM_Reference_RawSocket/iterations:3/real_time");
        const double sent = real(engine);
        // Both times must be above zero for the division. Both benchmarks move kSize bytes per
        // iteration, so the inverse ratio of times is the ratio of throughputs: 100 ms raw against
        // 125 ms for the engine gives 0.80.
        if (raw <= 0 || sent <= 0) return;
        std::printf(
            "\n256 MB from disk: %.2f of the raw socket's throughput (goal 0.8 or more); "
            "resident memory grew %.1f MB (goal 16 MB or less)\n",
            raw / sent, counter(engine, "rss_growth_mb"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Writes the file before a benchmark runs, so that its creation isn't timed.
    big_file();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

// A video huddle of three as the program shows it: the real main window, signed in at the
// development server, in #general's huddle on a media server of the benchmark's own with two
// other people who publish the synthetic camera (1280 × 720, 30 frames a second), the stage,
// the sidebar's huddle card and the mini window showing. Over one-second windows: the UI
// thread's processor time for each remote frame shown, against drawing that tile's picture
// alone (each frame converted at the tile's pixels and drawn into a plain widget of the tile's
// size); and the whole process's processor time a second, against a bare GStreamer pipeline
// decoding the same two VP8 streams (the synthetic picture through the camera's encoder
// settings) at the same rate. Medians of the windows. The program moves into a network
// namespace of its own before any thread exists, as the media server tests do; the media
// server, the development server and the two publishers run in a child process there, so that
// the process measured is the program alone. Offscreen. Without the media server (or a
// namespace) nothing is measured, and the reason is printed.
//
//   huddle_frames                the benchmark; prints its figures and the two ratios
//   huddle_frames --seconds=N    measures N one-second windows (10 by default)
//   huddle_frames --publishers   the servers and the two publishers, used by the benchmark
//   huddle_frames --decode=N     the bare decoding reference, used by the benchmark

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include "app/dev_sign_in.hpp"
#include "app/view_factory.hpp"
#include "call/huddle.hpp"
#include "janus_host.hpp"
#include "offscreen_app.hpp"
#include "platform/fake/app_activity.hpp"
#include "session/session.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_media/frames.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/synthetic.hpp"
#include "tamsel_testing/wait.hpp"
#include "testing/stub_views.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/stage/stage_view.hpp"
#include "ui/stage/tile.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace call = tamsel::call;
namespace ids = tamsel_proto::ids;
namespace stage = tamsel::ui::stage;
using tamsel_core::client::Client;

constexpr std::uint16_t kMediaPort = 8188;
constexpr int kFps = 30;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Long enough for a loaded machine to connect, negotiate and decode the first pictures.
constexpr auto kPatience = 60s;
// Before the first window: the streams settle at their bitrate.
constexpr auto kWarmUp = 2s;
// The pictures of each camera kept for the tiles' reference, and the frames it draws in each
// window.
constexpr std::size_t kKept = 30;
constexpr int kReferenceFrames = 60;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The processor time of the whole process so far (every thread, not its children).
double process_cpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The processor time of the calling thread so far.
double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Runs the event loop for `span` without spinning: the UI thread only does what comes.
void run_events(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// The microphone is a test tone and playout goes nowhere: the machine may have no sound
// device (and no one here speaks: the huddles are joined with the microphone off).
call::Maker huddles() {
    auto media = call::default_media();
    auto connector = tamsel_media::room::janus_connector({true, {}});
    media.connector = [connector](const std::string&) {
        return tamsel_media::Result<std::shared_ptr<tamsel_media::room::Connector>>(connector);
    };
    return call::make_huddle(std::move(media));
}

std::optional<Client> signed_in(const std::string& server, const std::string& email) {
    auto outcome = tamsel::dev::sign_in(server, email);
    auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
    if (!ok) return std::nullopt;
    auto client = Client::start_with_cache(ok->server, ok->token, std::nullopt);
    const bool up = tamsel_testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return client.status() == tamsel_core::client::kConnected && client.store()->me &&
                   !client.store()->channels.empty();
        },
        kPatience);
    if (!up) return std::nullopt;
    return client;
}

std::optional<ids::ChannelId> general(const Client& client) {
    const auto store = client.store();
    for (const auto& state : store->channels)
        if (state.channel.name == "general") return state.channel.id;
    return std::nullopt;
}

bool live(const call::CallHandle* c) {
    return c && c->status() == call::Status::live();
}

// ---- The child with the servers and the two publishers -----------------------------------

// What a child tells the parent goes to this descriptor: its stdout carries the servers' logs.
constexpr int kTellFd = 3;

// Writes one line to the parent.
void tell(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(kTellFd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

int publishers() {
    // A parent that went away is noticed on stdin, and the media server is stopped then: what
    // is told to it meanwhile is lost, not fatal.
    ::signal(SIGPIPE, SIG_IGN);
    // Each publisher's camera is the synthetic one, on from the start; no microphone.
    ::setenv("TAMSEL_FAKE_CAMERA", "1", 1);
    ::setenv("TAMSEL_MIC", "0", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "huddle_frames_publishers";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    janus_host::Janus janus(kMediaPort);
    if (const auto failed = janus.start()) {
        tell("failed " + *failed);
        return 1;
    }
    tamsel_devserver::Config config;
    config.port = 0;
    config.media = tamsel_devserver::MediaServer{janus.url(), janus.admin_key()};
    auto server = std::make_unique<tamsel_devserver::DevServer>(config);
    tell("ready " + server->base_url());

    tamsel::platform::fake::Activity activity;
    struct Publisher {
        std::optional<Client> client;
        std::unique_ptr<tamsel::session::Session> session;
    };
    std::vector<Publisher> people;
    for (const char* email : {"ben@tamsel.test", "chloe@tamsel.test"}) {
        Publisher p;
        p.client = signed_in(server->base_url(), email);
        const auto channel = p.client ? general(*p.client) : std::nullopt;
        if (!channel) {
            tell(fmt::format("failed {} did not sign in", email));
            return 1;
        }
        tamsel::session::Hooks hooks;
        hooks.main_active = [] { return true; };
        hooks.activity = activity.source();
        hooks.make_call = huddles();
        p.session = std::make_unique<tamsel::session::Session>(
            *p.client, tamsel::session::stub_factory(), nullptr, std::move(hooks));
        // The stage stays hidden: a publisher decodes no pictures.
        p.session->join_huddle(*channel);
        people.push_back(std::move(p));
    }
    const bool up = tamsel_testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return std::all_of(people.begin(), people.end(),
                               [](const Publisher& p) { return live(p.session->call.get()); });
        },
        kPatience);
    tell(up ? "live" : "failed the publishers' huddle did not go live");

    // Until the parent closes the pipe.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QApplication::exec();
    for (auto& p : people) {
        p.session.reset();
        p.client->shutdown();
    }
    people.clear();
    server.reset();
    return up ? 0 : 1;
}

// A child of this program in `mode`: its stdin a pipe from us, what it tells a pipe to us.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;  // what it tells
    int in = -1;          // closed to end it

    static std::optional<Child> start(const std::string& mode) {
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, up[1], kTellFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        char* argv[] = {self.data(), const_cast<char*>(mode.c_str()), nullptr};
        Child child;
        const int failed = posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(down[0]);
        ::close(up[1]);
        if (failed) {
            ::close(down[1]);
            ::close(up[0]);
            return std::nullopt;
        }
        child.in = down[1];
        child.out = fdopen(up[0], "r");
        return child;
    }

    // The next line it tells; empty once it has ended.
    std::string line() const {
        char buffer[512];
        if (!out || !std::fgets(buffer, sizeof buffer, out)) return {};
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // Closes its input and waits for it.
    void finish() {
        if (in >= 0) ::close(in);
        in = -1;
        if (out) std::fclose(out);
        out = nullptr;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// ---- The bare decoding reference ----------------------------------------------------------

GstElement* launch(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error) {
        std::fprintf(stderr, "%s\n", error->message);
        g_error_free(error);
    }
    return pipeline;
}

GstElement* child_named(GstElement* pipeline, const char* name) {
    return gst_bin_get_by_name(GST_BIN(pipeline), name);
}

// The synthetic picture's first `count` frames as the camera's encoder makes them (the room's
// settings for a camera track); the caps of the stream into `caps`.
std::vector<GstBuffer*> encoded_camera(int count, GstCaps** caps) {
    std::vector<GstBuffer*> out;
    GstElement* pipeline = launch(fmt::format(
        "appsrc name=in format=time block=true max-bytes=8000000 "
        "caps=video/x-raw,format=I420,width={},height={},framerate={}/1 ! "
        "vp8enc deadline=1 cpu-used=16 threads=1 target-bitrate=1500000 keyframe-max-dist=90 "
        "end-usage=cbr error-resilient=default ! appsink name=out sync=false",
        kWidth, kHeight, kFps));
    if (!pipeline) return out;
    GstElement* in = child_named(pipeline, "in");
    GstElement* sink = child_named(pipeline, "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::thread feeder([in, count] {
        const GstClockTime step = GST_SECOND / kFps;
        for (int i = 0; i < count; ++i) {
            auto frame =
                tamsel_media::Frame::allocate(tamsel_media::PixelFormat::i420, kWidth, kHeight);
            tamsel_media::synthetic::draw(*frame, static_cast<std::uint32_t>(i));
            gsize total = 0;
            for (int p = 0; p < frame->plane_count(); ++p)
                total += gsize{frame->row_bytes(p)} * frame->rows(p);
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, total, nullptr);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_WRITE);
            std::uint8_t* at = map.data;
            for (int p = 0; p < frame->plane_count(); ++p) {
                for (std::uint32_t row = 0; row < frame->rows(p); ++row) {
                    std::memcpy(at, frame->data(p) + std::size_t{row} * frame->stride(p),
                                frame->row_bytes(p));
                    at += frame->row_bytes(p);
                }
            }
            gst_buffer_unmap(buffer, &map);
            GST_BUFFER_PTS(buffer) = step * static_cast<GstClockTime>(i);
            GST_BUFFER_DURATION(buffer) = step;
            gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
        }
        gst_app_src_end_of_stream(GST_APP_SRC(in));
    });
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        if (!*caps) *caps = gst_caps_copy(gst_sample_get_caps(sample));
        out.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    feeder.join();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

// Two pipelines each decoding the same encoded frames at 30 a second; prints the median of the
// process's processor time a second over `windows` one-second windows (the first second, while
// the pipelines start, not counted).
int decode_reference(int windows) {
    gst_init(nullptr, nullptr);
    GstCaps* caps = nullptr;
    const int frames = (windows + 2) * kFps;
    auto encoded = encoded_camera(frames, &caps);
    if (encoded.size() < static_cast<std::size_t>(frames) * 9 / 10 || !caps) {
        tell("failed the reference's frames could not be encoded");
        return 1;
    }
    gchar* caps_text = gst_caps_to_string(caps);
    std::vector<GstElement*> pipelines;
    for (int stream = 0; stream < 2; ++stream) {
        GstElement* pipeline = launch(fmt::format(
            "appsrc name=in format=time caps=\"{}\" ! vp8dec ! fakesink sync=true", caps_text));
        if (!pipeline) {
            tell("failed no decoding pipeline");
            return 1;
        }
        GstElement* in = child_named(pipeline, "in");
        for (GstBuffer* buffer : encoded)
            gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(buffer));
        gst_app_src_end_of_stream(GST_APP_SRC(in));
        gst_object_unref(in);
        pipelines.push_back(pipeline);
    }
    g_free(caps_text);
    for (GstElement* pipeline : pipelines) gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto start = Clock::now();
    std::vector<double> per_second;
    double cpu = 0;
    for (int k = 1; k <= windows + 1; ++k) {
        std::this_thread::sleep_until(start + std::chrono::seconds(k));
        const double now = process_cpu();
        if (k > 1) per_second.push_back(now - cpu);
        cpu = now;
    }
    for (GstElement* pipeline : pipelines) {
        GstBus* bus = gst_element_get_bus(pipeline);
        if (GstMessage* end = gst_bus_timed_pop_filtered(
                bus, 30 * GST_SECOND,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
            gst_message_unref(end);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    for (GstBuffer* buffer : encoded) gst_buffer_unref(buffer);
    gst_caps_unref(caps);
    tell(fmt::format("cpu {:.6f}", median(per_second)));
    return 0;
}

// ---- The program's main window in the huddle ----------------------------------------------

// Counts the remote frames the views take: each new frame of a camera, seen when the huddle
// tells of new pictures (several frames between two of its signals show as one). Once asked
// to, keeps the last few pictures of each camera for the reference: not while measuring, as
// pictures held keep the program from converting new ones into their frames.
class Frames : public QObject {
  public:
    explicit Frames(call::CallHandle& c) : call_(c) {
        connect(&c, &call::CallHandle::pictured, this, &Frames::look);
    }
    long counted = 0;
    bool keeping = false;
    std::map<std::string, std::deque<tamsel_media::Frame>> kept;

  private:
    void look() {
        const call::Frames frames = call::frames_of(*call_.shared());
        for (const auto& [identity, frame] : frames.cameras) {
            if (!frame || frame->width() == 0) continue;
            auto& last = last_[identity];
            if (last && last->same_as(*frame)) continue;
            last = frame;
            ++counted;
            if (!keeping) continue;
            auto& pictures = kept[identity];
            pictures.push_back(*frame);
            if (pictures.size() > kKept) pictures.pop_front();
        }
    }

    call::CallHandle& call_;
    std::map<std::string, std::optional<tamsel_media::Frame>> last_;
};

struct Huddle {
    double ui_per_frame = 0;    // seconds of the UI thread for each remote frame shown
    double cpu_per_second = 0;  // seconds of the process's processor time a second
    double frames_per_second = 0;
    // Each camera's last pictures and the device pixels its tile on the stage shows them at.
    struct Camera {
        std::deque<tamsel_media::Frame> pictures;
        QSize tile;
    };
    std::vector<Camera> cameras;
};

// A plain widget of the tile's size that draws one picture converted at its pixels.
class TileReference : public QWidget {
  public:
    explicit TileReference(QSize size) : image_(size, QImage::Format_RGB32) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(size);
    }
    void take(const tamsel_media::Frame& frame) {
        tamsel_media::frames::to_argb_scaled(
            frame, static_cast<std::uint32_t>(image_.width()),
            static_cast<std::uint32_t>(image_.height()),
            std::span(image_.bits(), static_cast<std::size_t>(image_.sizeInBytes())),
            static_cast<std::uint32_t>(image_.bytesPerLine()));
        repaint();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }

  private:
    QImage image_;
};

// The UI thread's time for each picture taken and drawn, the cameras in turn, each into a
// widget of its own tile's size; the median over `windows` rounds.
double tile_reference(const Huddle& h, int windows) {
    std::vector<std::unique_ptr<TileReference>> widgets;
    for (const auto& camera : h.cameras) {
        widgets.push_back(std::make_unique<TileReference>(camera.tile));
        widgets.back()->show();
    }
    run_events(200ms);
    std::vector<double> per_frame;
    std::size_t next = 0;
    for (int w = 0; w < windows; ++w) {
        const double began = thread_cpu();
        for (int i = 0; i < kReferenceFrames; ++i, ++next) {
            const std::size_t c = next % h.cameras.size();
            const auto& pictures = h.cameras[c].pictures;
            widgets[c]->take(pictures[(next / h.cameras.size()) % pictures.size()]);
        }
        per_frame.push_back((thread_cpu() - began) / kReferenceFrames);
    }
    return median(per_frame);
}

std::optional<std::string> measure_huddle(const std::string& server, int windows, Huddle& out) {
    auto client = signed_in(server, "ana@tamsel.test");
    if (!client) return "the program did not sign in";
    const auto channel = general(*client);
    if (!channel) return "no #general";
    tamsel::platform::fake::Activity activity;
    tamsel::session::Hooks hooks;
    hooks.activity = activity.source();
    hooks.make_call = huddles();
    tamsel::ui::shell::MainWindow window(*client, tamsel::app::view_factory(), nullptr,
                                         std::move(hooks));
    window.resize(tamsel::ui::shell::kMainWidth, tamsel::ui::shell::kMainHeight);
    window.show();
    auto& session = window.session();
    session.join_huddle(*channel);
    session.set_stage(true);
    // The program in the background: the mini window opens over the stage it keeps.
    activity.set(false);
    const bool up = tamsel_testing::wait_until(
        [&] {
            run_events(20ms);
            if (!live(session.call.get())) return false;
            int pictures = 0;
            for (const auto& person : session.call->people())
                if (person.frame && person.frame->width() > 0) ++pictures;
            return pictures >= 2;
        },
        kPatience);
    if (!up) return "the program did not see both cameras";
    if (!session.mini || !session.mini->isVisible()) return "the mini window did not open";
    if (window.stage_view().model().tiles.size() < 3) return "the stage does not show three";

    Frames frames(*session.call);
    run_events(std::chrono::duration_cast<std::chrono::milliseconds>(kWarmUp));
    std::vector<double> ui, cpu, rate;
    for (int w = 0; w < windows; ++w) {
        const long counted = frames.counted;
        const double ui_began = thread_cpu();
        const double cpu_began = process_cpu();
        const auto began = Clock::now();
        run_events(1s);
        const double wall = since(began);
        const long shown = frames.counted - counted;
        if (shown > 0) ui.push_back((thread_cpu() - ui_began) / static_cast<double>(shown));
        cpu.push_back((process_cpu() - cpu_began) / wall);
        rate.push_back(static_cast<double>(shown) / wall);
    }
    out.ui_per_frame = median(ui);
    out.cpu_per_second = median(cpu);
    out.frames_per_second = median(rate);
    frames.keeping = true;
    run_events(2s);
    // Each camera's tile, at the pixels the stage converts its pictures at.
    const auto& view = window.stage_view();
    for (std::size_t i = 0; i < view.model().tiles.size() && i < view.placed().tiles.size(); ++i) {
        const auto kept = frames.kept.find(stage::identity_of(view.model().tiles[i].id));
        if (kept == frames.kept.end() || kept->second.empty()) continue;
        const QRectF box = view.placed().tiles[i];
        out.cameras.push_back(
            {kept->second, stage::shown_pixels(kept->second.back(), box.size(), stage::Fit::Cover,
                                               view.devicePixelRatioF())});
    }
    session.leave_huddle();
    run_events(200ms);
    client->shutdown();
    if (out.cameras.size() != 2) return "the stage did not show both cameras' pictures";
    return std::nullopt;
}

int windows_from(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            return std::max(3, std::atoi(argv[i] + 10));
    return 10;
}

int benchmark_run(int argc, char** argv) {
    const int windows = windows_from(argc, argv);
    // Before any thread exists: every thread from here on, and every child, lives in the
    // namespace.
    std::optional<std::string> skipped = janus_host::janus_missing();
    if (!skipped) skipped = janus_host::enter_namespace();
    if (skipped) {
        fmt::print("huddle not measured: {}\n", *skipped);
        return 0;
    }
    janus_host::Folder home;
    ::setenv("XDG_CONFIG_HOME", (home.path / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path / "data").c_str(), 1);
    const auto runtime = home.path / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("TAMSEL_FAKE_CAMERA");
    ::setenv("TAMSEL_MIC", "0", 1);
    static char name[] = "huddle_frames";
    tamsel_bench::OffscreenApp app(name);

    auto servers = Child::start("--publishers");
    if (!servers) {
        fmt::print("huddle not measured: the publishers could not be started\n");
        return 1;
    }
    std::string said = servers->line();
    if (said.rfind("ready ", 0) != 0) {
        fmt::print("huddle not measured: {}\n", said.empty() ? "the publishers ended" : said);
        servers->finish();
        return 1;
    }
    const std::string server = said.substr(6);
    said = servers->line();
    if (said != "live") {
        fmt::print("huddle not measured: {}\n", said.empty() ? "the publishers ended" : said);
        servers->finish();
        return 1;
    }
    Huddle huddle;
    const auto failed = measure_huddle(server, windows, huddle);
    servers->finish();
    if (failed) {
        fmt::print("huddle not measured: {}\n", *failed);
        return 1;
    }
    const double tile = tile_reference(huddle, windows);

    auto decoder = Child::start(fmt::format("--decode={}", windows));
    std::optional<double> decode;
    said = "it could not be started";
    if (decoder) {
        said = decoder->line();
        if (said.rfind("cpu ", 0) == 0) decode = std::strtod(said.c_str() + 4, nullptr);
        if (said.empty()) said = "it ended without a figure";
        decoder->finish();
    }

    fmt::print(
        "A huddle of three in the main window: two remote cameras 1280 × 720 at {} frames "
        "a second; stage, sidebar card and mini window showing (medians of {} one-second "
        "windows)\n",
        kFps, windows);
    fmt::print("  remote frames shown: {:.1f} a second\n", huddle.frames_per_second);
    fmt::print(
        "  UI thread per remote frame: {:.3f} ms; drawing its tile's picture alone ({} × {} and "
        "{} × {}) {:.3f} ms: {:.2f}× (goal ≤ 1.5×)\n",
        huddle.ui_per_frame * 1e3, huddle.cameras[0].tile.width(), huddle.cameras[0].tile.height(),
        huddle.cameras[1].tile.width(), huddle.cameras[1].tile.height(), tile * 1e3,
        tile > 0 ? huddle.ui_per_frame / tile : 0);
    if (decode && *decode > 0) {
        fmt::print(
            "  the process: {:.0f} ms of processor time a second; a bare pipeline decoding the "
            "same two VP8 streams {:.0f} ms: {:.2f}× (goal ≤ 1.25×)\n",
            huddle.cpu_per_second * 1e3, *decode * 1e3, huddle.cpu_per_second / *decode);
    } else {
        fmt::print(
            "  the process: {:.0f} ms of processor time a second; the decoding reference "
            "failed: {}\n",
            huddle.cpu_per_second * 1e3, said);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--publishers") == 0) return publishers();
    if (argc > 1 && std::strncmp(argv[1], "--decode=", 9) == 0)
        return decode_reference(std::max(1, std::atoi(argv[1] + 9)));
    return benchmark_run(argc, argv);
}

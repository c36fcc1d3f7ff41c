// Camera and screen capture: the stream size, the camera's error texts, the keep-alive of a
// still screen, the camera's pipeline fed by a test source in place of the device, and what a
// virtual X display offers to share, chosen and streamed into a source.

#include <pthread.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "capture/camera_bin.hpp"
#include "capture/screen_parts.hpp"
#include "held_chooser.hpp"
#include "support.hpp"
#include "tamsel_media/screen.hpp"
#include "tamsel_testing/wait.hpp"
#include "virtual_display.hpp"

namespace capture_test {
namespace {

using namespace std::chrono_literals;
using tamsel_media::Frame;
using tamsel_media::PixelFormat;
using tamsel_media::VideoFrame;
using tamsel_media::VideoSource;
namespace camera = tamsel_media::camera;
namespace screen = tamsel_media::screen;
namespace gst = tamsel_media::gst;

// A source that counts what reaches it.
class Counter {
  public:
    // The sink captures this and runs on whichever thread captures, under the source's own mutex.
    // The Counter's mutex is a second one, which lets the test's thread read the results while
    // frames keep coming.
    explicit Counter(bool screen = false)
        : source(std::make_shared<VideoSource>(1280, 720, screen)) {
        source->attach([this](const VideoFrame& frame) {
            // Linux thread names take at most 15 characters and a terminator, so 16 bytes hold any
            // of them.
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex_);
            stamps_.push_back(frame.timestamp_us);
            last_ = frame.buffer;
            thread_ = name;
        });
    }
    // The source is shared and may outlive the Counter. Detaching takes the source's mutex, so it
    // waits for a delivery under way, and after it no frame can reach the members about to be
    // destroyed.
    ~Counter() { source->attach(nullptr); }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return stamps_.size();
    }
    std::vector<std::int64_t> stamps() const {
        std::lock_guard lock(mutex_);
        return stamps_;
    }
    std::optional<Frame> last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::string thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }

    std::shared_ptr<VideoSource> source;

  private:
    mutable std::mutex mutex_;
    std::vector<std::int64_t> stamps_;
    std::optional<Frame> last_;
    std::string thread_;
};

// The size is points times scale, shrunk so that the long side is at most 1920, then cut down to
// even numbers with 2 as the least. For example 3024 × 1964 at 2.0 is 6048 × 3928 pixels; times
// 1920 / 6048 the height is 1246.98, which becomes 1246. Zero and negative sides end at 2.
TEST(ScreenSize, WholePixelsAtMost1920Even) {
    struct Case {
        double width, height, scale;
        std::uint32_t w, h;
    };
    const std::vector<Case> cases{
        {2560, 1600, 2.0, 1920, 1200},  // 5120 × 3200 pixels
        {1000.5, 700.25, 1.0, 1000, 700},
        {0, 0, 1.0, 2, 2},
        {0, 500, 1.0, 2, 500},
        {3024, 1964, 2.0, 1920, 1246},
        {1, 1, 1.0, 2, 2},
        {1001, 333, 1.0, 1000, 332},
        {1964, 3024, 2.0, 1246, 1920},
        {7680, 4320, 1.0, 1920, 1080},
        {1920, 1080, 1.0, 1920, 1080},
        {1921, 1081, 1.0, 1920, 1080},
        {-5, 100, 1.0, 2, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen::stream_size(c.width, c.height, c.scale), (screen::Size{c.w, c.h}))
            << c.width << " × " << c.height << " @" << c.scale;
    // Every long side above the limit becomes the limit itself, either way round.
    for (std::uint32_t side = 1921; side < 20000; ++side) {
        // Multiplying a side by 1920 / side in floating point can land just under 1920, and
        // cutting that down to an even number would give 1918. The sweep over every side from 1921
        // to 19999 would show such a value.
        ASSERT_EQ(screen::stream_size(side, side / 2, 1.0).width, 1920u) << side;
        ASSERT_EQ(screen::stream_size(side / 3, side, 1.0).height, 1920u) << side;
    }
}

TEST(CameraErrors, SayWhatWentWrong) {
    const auto resource = GST_RESOURCE_ERROR;
    struct Case {
        GQuark domain;
        int code;
        std::string message, debug, shown;
    };
    // The second and third cases share code and message and differ only in the debug text, so the
    // system error in there has to decide between a busy device and a refused one. A failure of no
    // known kind keeps its message after a general prefix.
    const std::vector<Case> cases{
        {resource, GST_RESOURCE_ERROR_BUSY, "Device '/dev/video0' is busy", "",
         "the camera is in use by another app"},
        {resource, GST_RESOURCE_ERROR_OPEN_READ_WRITE, "Could not open device",
         "v4l2_calls.c(637): system error: Device or resource busy",
         "the camera is in use by another app"},
        {resource, GST_RESOURCE_ERROR_OPEN_READ_WRITE, "Could not open device",
         "v4l2_calls.c(637): system error: Permission denied", "camera access was not allowed"},
        {resource, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "Not authorized", "",
         "camera access was not allowed"},
        {resource, GST_RESOURCE_ERROR_NOT_FOUND, "Cannot identify device '/dev/video0'.", "",
         "no camera found"},
        {GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "Internal data stream error.", "",
         "camera unavailable: Internal data stream error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera::describe(gst::Failure{c.domain, c.code, c.message, c.debug}), c.shown)
            << c.message;
    }
}

TEST(ScreenKeepAlive, RepeatsAStillPictureAboutOnceASecond) {
    Counter counter(true);
    auto held = std::make_shared<screen::Held>();
    const auto t0 = std::chrono::steady_clock::now();
    screen::KeepAlive keep_alive(counter.source, held, t0, {});
    // Two seconds have gone by, yet there is no picture held to repeat.
    EXPECT_FALSE(keep_alive.pass(t0 + 2s));
    held->frame = Frame::allocate(PixelFormat::i420, 64, 36).value();
    held->at = t0;
    // Passes 500 ms apart: a still picture goes again within 1.5 s, then once a second.
    const std::vector<std::pair<std::chrono::milliseconds, bool>> passes{
        {500ms, false},  {900ms, false}, {1000ms, true},  {1500ms, false},
        {1900ms, false}, {2000ms, true}, {2500ms, false}, {3000ms, true}};
    // The wait counts from the last sending, repeat or not: after the repeat at 1000 ms the pass
    // at 1900 ms is only 900 ms later and sends nothing, the one at 2000 ms does.
    for (const auto& [at, repeats] : passes)
        EXPECT_EQ(keep_alive.pass(t0 + at), repeats) << at.count();
    // Stamps are microseconds since the t0 given to KeepAlive, so the repeat at 1000 ms carries
    // 1'000'000.
    EXPECT_EQ(counter.stamps(), (std::vector<std::int64_t>{1'000'000, 2'000'000, 3'000'000}));
    // A fresh picture restarts the wait.
    held->at = t0 + 3200ms;
    // 4000 ms is a full second after the last repeat but only 800 ms after the fresh picture, and
    // the later of the two counts. At 4200 ms the picture itself is a second old.
    EXPECT_FALSE(keep_alive.pass(t0 + 4000ms));
    EXPECT_TRUE(keep_alive.pass(t0 + 4200ms));
}

// A pipeline that lags sends pictures stamped before a repeat made meanwhile: each picture is
// stamped after the one before all the same.
TEST(ScreenKeepAlive, StampsNeverGoBackWhenThePipelineLags) {
    Counter counter(true);
    auto held = std::make_shared<screen::Held>();
    const auto t0 = std::chrono::steady_clock::now();
    screen::KeepAlive keep_alive(counter.source, held, t0, {});
    held->frame = Frame::allocate(PixelFormat::i420, 64, 36).value();
    held->at = t0;
    // Plays the part of the pipeline's first picture, so that the held state has a last stamp
    // before the repeat is made.
    held->next_stamp(0);
    ASSERT_TRUE(keep_alive.pass(t0 + 3s));
    // The pipeline's pictures of one and two seconds in come after the repeat of three.
    EXPECT_EQ(held->next_stamp(1'000'000), 3'000'001);
    // A stamp that is not above the last one given becomes that one plus 1: the repeat took
    // 3'000'000, so 1'000'000 turned into 3'000'001 and this one into 3'000'002. The next,
    // 3'500'000, is ahead again and stays as it is.
    EXPECT_EQ(held->next_stamp(2'000'000), 3'000'002);
    EXPECT_EQ(held->next_stamp(3'500'000), 3'500'000);
    // next_stamp only gives out numbers; the single frame that reached the source is the repeat.
    EXPECT_EQ(counter.stamps(), (std::vector<std::int64_t>{3'000'000}));
}

TEST(ScreenKeepAlive, RunsOnItsThreadUntilDropped) {
    Counter counter(true);
    auto held = std::make_shared<screen::Held>();
    held->frame = Frame::allocate(PixelFormat::i420, 64, 36).value();
    held->at = std::chrono::steady_clock::now();
    {
        // Time scaled down a hundredfold.
        screen::KeepAlive keep_alive(counter.source, held, held->at, {5ms, 9ms});
        ASSERT_TRUE(keep_alive.run());
        ASSERT_TRUE(tamsel_testing::wait_until([&] { return counter.count() >= 3; }));
    }
    // This name is exactly 15 characters, the most that Linux keeps of a thread's name.
    EXPECT_EQ(counter.thread(), "tamsel-screen-k");
    const auto stamps = counter.stamps();
    // Each gap must exceed the 9 ms passed above, in microseconds. There is no upper bound, since
    // a loaded machine may wake the thread late.
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GT(stamps[i] - stamps[i - 1], 9'000);
}

// Runs the camera's pipeline on a bin made from a launch description. A failed assertion in SetUp
// keeps the test's body from running, so no test builds elements before GStreamer is initialised.
class CameraBin : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(gst::init()); }

    static GstElement* source(const char* description) {
        GError* err = nullptr;
        // TRUE turns the unlinked pad of the description into a ghost pad of the bin, which gives
        // the pipeline something to link to. The parser can report an error and still return a
        // bin, so err is freed whenever it is set and not only on failure.
        GstElement* bin = gst_parse_bin_from_description(description, TRUE, &err);
        EXPECT_TRUE(bin) << (err ? err->message : "");
        if (err) g_error_free(err);
        return bin;
    }
};

// A source that can give any size ends up at 1280 × 720, and one fixed by its caps to 640 × 480
// keeps that size. JPEG input has to be decoded on the way, as the frames are expected in I420
// whatever the source sends.
TEST_F(CameraBin, TakesThePreferredSizeOrTheCamerasOwn) {
    struct Case {
        const char* source;
        std::uint32_t width, height;
    };
    for (const auto& c : std::vector<Case>{
             {"videotestsrc is-live=true", 1280, 720},
             {"videotestsrc is-live=true ! capsfilter caps=\"video/x-raw,width=640,height=480\"",
              640, 480},
             // A camera that sends only JPEG.
             {"videotestsrc is-live=true ! jpegenc", 1280, 720},
         }) {
        Counter counter;
        std::mutex mutex;
        int previews = 0;
        // Declared after the counter, the mutex and the preview count, so it is destroyed before
        // them; its callback refers to the last two by reference. The lock taken at the end of the
        // loop body comes later still and is released first, so a preview waiting for it can go on
        // while the capture is torn down.
        auto running = camera::start_with(source(c.source), counter.source,
                                          {[&](const Frame&) {
                                               std::lock_guard lock(mutex);
                                               ++previews;
                                           },
                                           nullptr});
        ASSERT_TRUE(running) << c.source << ": " << running.error();
        ASSERT_TRUE(tamsel_testing::wait_until([&] { return counter.count() >= 3; })) << c.source;
        const auto last = counter.last();
        EXPECT_EQ(last->format(), PixelFormat::i420);
        EXPECT_EQ(last->width(), c.width) << c.source;
        EXPECT_EQ(last->height(), c.height) << c.source;
        std::lock_guard lock(mutex);
        // There is no further wait: with three frames counted, three previews must have been made
        // already, so a picture is expected at the preview no later than at the source.
        EXPECT_GE(previews, 3);
    }
}

// num-buffers=3 makes the test source send end-of-stream after its third frame. That is no error
// message of an element, so the text names the stop itself behind the usual prefix.
TEST_F(CameraBin, ACameraThatGoesAwayEndsTheCapture) {
    Counter counter;
    media_support::Slot<std::string> ended;
    auto running =
        camera::start_with(source("videotestsrc is-live=true num-buffers=3"), counter.source,
                           {nullptr, [&](const std::string& text) { ended.set(text); }});
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(ended.take(), "camera unavailable: the camera stopped");
    // All three frames must have arrived by the time the end is reported.
    EXPECT_EQ(counter.count(), 3u);
}

TEST_F(CameraBin, ADeviceThatIsNotThereIsNoCamera) {
    Counter counter;
    auto running =
        camera::start_with(source("v4l2src device=/dev/tamsel-no-camera"), counter.source, {}, 5s);
    // The failure comes back as the result of the start, not through a callback, and with the text
    // that describe() gives for a resource that is not found.
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), "no camera found");
}

// As under G_DEBUG=fatal-criticals: a critical that an element logs ends no program of ours.
TEST(GStreamerCriticals, NeverEndTheProgram) {
    // The fatal mask belongs to the whole process. The call returns the previous mask, which is
    // kept to be put back for the tests that follow.
    const GLogLevelFlags before = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    // Other tests of the same process may have initialised GStreamer before, so a repeated init
    // has to clear the two levels as well, not only the first one.
    ASSERT_TRUE(gst::init().ok());
    // Were this level still fatal, g_log would abort the process here and no expectation below
    // would be reached.
    g_log("GStreamer-Video", G_LOG_LEVEL_CRITICAL, "a critical of an element, for the test");
    g_log("GStreamer", G_LOG_LEVEL_WARNING, "a warning of an element, for the test");
    // Restores the old mask and, in the same call, returns the one that init left behind, which is
    // what gets checked.
    const GLogLevelFlags after = g_log_set_always_fatal(before);
    EXPECT_EQ(after & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), 0);
}

TEST(ScreenCapture, AScreenThatCannotBeReadIsNotShared) {
    Counter counter(true);
    // The pick brings its own size, so nothing needs the display until the capture starts; the
    // start itself must then report the failure.
    auto share =
        screen::start(screen::Pick::whole_screen(":9999", 640, 480), counter.source, [](auto) {});
    ASSERT_FALSE(share);
    // rfind with position 0 finds the prefix only at the very start of the text; the rest of the
    // message is left open.
    EXPECT_EQ(share.error().rfind("screen capture: ", 0), 0u) << share.error();
}

// A window of our own on the display, titled (or not), shown (or not).
class XWindow {
  public:
    XWindow(const std::string& display, std::optional<std::string> title, bool shown, int x, int y,
            std::uint16_t width, std::uint16_t height)
        : c_(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        // Ids are chosen on the client's side, so the window can be named in the requests below
        // without waiting for the server.
        id_ = xcb_generate_id(c_);
        const std::uint32_t white[] = {screen->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, white);
        // Without a title the property is not set at all, which is a different case from an empty
        // one. The 8 is the bits per element, so the length is in bytes of UTF-8.
        if (title)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(title->size()),
                                title->data());
        if (shown) xcb_map_window(c_, id_);
        // A round trip: the server has done all of the above before anyone else asks.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // Closing the connection also destroys the window, since an X server by default frees what a
    // client created when it leaves.
    ~XWindow() { xcb_disconnect(c_); }
    // A copy would close the same connection a second time.
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    std::uint64_t id() const { return id_; }

  private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it does not exist yet, as may be the case on
        // a fresh display. The reply is allocated with malloc and owned by the caller; it is null
        // on an error, which becomes XCB_ATOM_NONE.
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t out = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return out;
    }

    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
};

// A virtual display without a session bus, so without a portal: the chooser is asked.
class ScreenChooser : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping leaves SetUp and passes over the test's body, but GoogleTest still calls
        // TearDown.
        if (display_.name().empty()) GTEST_SKIP() << "no virtual display (Xvfb) could be started";
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
        screen::set_chooser(chooser_);
        // The callback may run on another thread than the test's, hence the lock here and in
        // picks(). An empty optional is an answer too and is stored like a pick.
        screen::set_on_pick([this](std::optional<screen::Pick> pick) {
            std::lock_guard lock(mutex_);
            picks_.push_back(std::move(pick));
        });
    }
    void TearDown() override {
        // An open question is retired first. Then the callback goes, because it captures this
        // fixture, whose members are destroyed after TearDown.
        screen::retire_picker();
        screen::set_on_pick(nullptr);
        screen::set_chooser(nullptr);
    }

    std::vector<std::optional<screen::Pick>> picks() {
        std::lock_guard lock(mutex_);
        return picks_;
    }
    // The answers the picker delivered; waits for `count` of them.
    std::vector<std::optional<screen::Pick>> wait_picks(std::size_t count) {
        // Waits for at least the given count, so more answers may come back; a test that needs an
        // exact number compares the size itself.
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return picks().size() >= count; }));
        return picks();
    }
    // The index found is also what a question's answer() takes.
    static std::optional<std::size_t> find(const std::vector<screen::Choice>& choices,
                                           const std::string& title) {
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i].title == title) return i;
        return std::nullopt;
    }

    media_support::VirtualDisplay display_{"1920x1080x24"};
    std::shared_ptr<media_support::HeldChooser> chooser_ =
        std::make_shared<media_support::HeldChooser>();

  private:
    std::mutex mutex_;
    std::vector<std::optional<screen::Pick>> picks_;
};

TEST_F(ScreenChooser, OffersTheScreenAndTheTitledWindowsThatShowAndWaitsForTheChoice) {
    // Outside text, as a window names itself: kept as it is, for the dialog to clean.
    const std::string title =
        "Notes \xE2\x80\x94 \xE2\x80\xAE"
        "draft\n2";
    // The title above is split into two literals because a hex escape runs on over hex digits, and
    // the d of "draft" is one.
    XWindow notes(display_.name(), title, true, 100, 50, 640, 360);
    XWindow untitled(display_.name(), std::nullopt, true, 0, 0, 300, 200);
    XWindow hidden(display_.name(), "Hidden", false, 0, 0, 300, 200);
    // A new X window is placed on top of its siblings. This one, created last, is therefore above
    // notes, which the order check further down relies on.
    XWindow back(display_.name(), "Back", true, 10, 10, 200, 100);

    ASSERT_TRUE(screen::present());
    auto question = chooser_->next();
    ASSERT_TRUE(question);
    const auto& choices = question->choices;
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices[0].kind, screen::Choice::Kind::screen);
    EXPECT_EQ(choices[0].x, 0);
    EXPECT_EQ(choices[0].y, 0);
    EXPECT_EQ(choices[0].width, 1920u);
    EXPECT_EQ(choices[0].height, 1080u);
    const auto at = find(choices, title);
    ASSERT_TRUE(at);
    const auto& window = choices[*at];
    EXPECT_EQ(window.kind, screen::Choice::Kind::window);
    EXPECT_EQ(window.window, notes.id());
    EXPECT_EQ(window.x, 100);
    EXPECT_EQ(window.y, 50);
    EXPECT_EQ(window.width, 640u);
    EXPECT_EQ(window.height, 360u);
    // Topmost first.
    const auto back_at = find(choices, "Back");
    ASSERT_TRUE(back_at);
    EXPECT_LT(*back_at, *at);
    EXPECT_FALSE(find(choices, "Hidden"));
    // Covers the untitled window, which is shown and so could be left out only for its missing
    // title.
    for (const auto& choice : choices)
        EXPECT_FALSE(choice.kind == screen::Choice::Kind::window && choice.title.empty());
    // Asked, not answered: nothing was picked, so nothing can be captured.
    EXPECT_TRUE(question->open());
    EXPECT_TRUE(picks().empty());

    // Answers with the window's place in the offered list, not with its X id.
    question->answer(*at);
    const auto answered = wait_picks(1);
    ASSERT_TRUE(answered[0]);
    EXPECT_FALSE(answered[0]->from_portal());
    EXPECT_EQ(answered[0]->width(), 640u);
    EXPECT_EQ(answered[0]->height(), 360u);
    EXPECT_FALSE(question->open());

    Counter counter(true);
    auto share = screen::start(*answered[0], counter.source, [](auto) {});
    ASSERT_TRUE(share) << share.error();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return counter.count() >= 3; }));
    // Both sides are even and below 1920, so the window is expected at its own size.
    EXPECT_EQ(counter.last()->width(), 640u);
    EXPECT_EQ(counter.last()->height(), 360u);
}

// Each case asks one question, answers it as the table says and counts what the picker delivers.
// An index outside the list gives the same result as cancelling, one empty answer, while a retired
// question gives none.
TEST_F(ScreenChooser, CancelRetireAndASecondAnswer) {
    struct Case {
        const char* what;
        bool retire;
        std::optional<std::size_t> answer;
        std::size_t delivered;
        bool picked;
    };
    const Case cases[] = {
        {"cancel", false, std::nullopt, 1, false},
        {"an index that is not offered", false, 99, 1, false},
        {"retired, then answered", true, 0, 0, false},
        {"the screen", false, 0, 1, true},
    };
    // Answers delivered by all cases so far. The list is never cleared, so the totals run 2, 4, 5
    // and 7: one probe per case, plus the case's own answer except for the retired one.
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(screen::present());
        auto question = chooser_->next();
        ASSERT_TRUE(question);
        const int retired = chooser_->retired();
        if (c.retire) {
            screen::retire_picker();
            EXPECT_EQ(chooser_->retired(), retired + 1);
            EXPECT_FALSE(question->open());
        }
        // In the retired case the question is closed already, so this answer must go nowhere.
        question->answer(c.answer);
        // Only the first answer counts.
        question->answer(0);
        // The next question's answer comes after any of this one's.
        ASSERT_TRUE(screen::present());
        auto probe = chooser_->next();
        ASSERT_TRUE(probe);
        // Adds exactly one empty answer behind those of the case. Once it is there, any surplus
        // answer would be there too, so an answer that must not come can be checked without
        // waiting for a fixed time.
        probe->answer(std::nullopt);
        const auto delivered = wait_picks(before + c.delivered + 1);
        // wait_picks is content with more than it asked for; the equality is what catches a second
        // answer that was let through.
        ASSERT_EQ(delivered.size(), before + c.delivered + 1);
        if (c.delivered) {
            EXPECT_EQ(delivered[before].has_value(), c.picked);
        }
        before = delivered.size();
    }
}

TEST_F(ScreenChooser, WithoutAChooserNothingIsShared) {
    screen::set_chooser(nullptr);
    // Asking succeeds even with nobody to ask; the refusal arrives as an empty pick, the same as a
    // cancelled question.
    ASSERT_TRUE(screen::present());
    const auto delivered = wait_picks(1);
    EXPECT_FALSE(delivered[0]);
}

TEST_F(ScreenChooser, TheChosenScreenStreamsIntoTheSource) {
    ASSERT_TRUE(screen::present());
    auto question = chooser_->next();
    ASSERT_TRUE(question);
    question->answer(0);
    auto pick = wait_picks(1)[0];
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->width(), 1920u);
    EXPECT_EQ(pick->height(), 1080u);

    Counter counter(true);
    // Declared before the share, so it is still alive when the share, whose callback refers to it,
    // is destroyed.
    media_support::Slot<std::optional<std::string>> stopped;
    auto share = screen::start(*pick, counter.source, [&](auto error) { stopped.set(error); });
    ASSERT_TRUE(share) << share.error();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return counter.count() >= 8; }));
    EXPECT_EQ(counter.last()->width(), 1920u);
    EXPECT_EQ(counter.last()->height(), 1080u);
    // At most 15 frames a second, by the pictures' own stamps.
    const auto stamps = counter.stamps();
    // In whole microseconds 1'000'000 / 15 is 66'666, less 1'000 of tolerance: two stamps must be
    // at least 65'666 apart.
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], 1'000'000 / 15 - 1'000) << i;

    // A part of the screen: the stream goes on into the same source at the new content's size.
    screen::Choice part;
    // The part fits the display: 320 + 1280 = 1600 of 1920 across, and 56 + 1024 = 1080 reaches
    // exactly to the bottom edge.
    part.x = 320;
    part.y = 56;
    part.width = 1280;
    part.height = 1024;
    ASSERT_TRUE(share->update(screen::Pick::of(display_.name(), part)));
    // Frames of the full width may still arrive after the update, so the test waits for the new
    // width and does not look at the very next frame.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return counter.last()->width() == 1280; }));
    EXPECT_EQ(counter.last()->height(), 1024u);
    EXPECT_FALSE(stopped.filled());
}

}  // namespace
}  // namespace capture_test

// GLib lets go of its first table of names once the table grows (readers may still hold it),
// and the X screen source does not free its display's name. Neither is the program's to free;
// GLib's allocations carry only GLib's own frames here (it keeps no frame pointers), so none of
// them could be traced to the program anyway.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name, which is why it has C linkage. Each line of
    // the string suppresses the leaks whose stack has a frame matching the pattern, here a
    // library's name.
    return "leak:libglib-2.0.so\nleak:libgstximagesrc.so\n";
}

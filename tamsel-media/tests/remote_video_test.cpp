#include "tamsel_media/remote_video.hpp"

#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "tamsel_media/frames.hpp"
#include "tamsel_testing/wait.hpp"

namespace remote_video_test {
namespace {

using tamsel_media::Frame;
using tamsel_media::PixelFormat;
using tamsel_media::VideoFrame;
using tamsel_media::VideoStream;

// The huddle's state as far as a watcher sees it: participants' pictures and the viewing flag.
class Huddle final : public tamsel_media::PictureSlots {
  public:
    // Camera and screen are kept apart, so that a new picture of one kind never displaces the
    // other. Empty means that no picture has been stored yet.
    struct Pictures {
        std::optional<Frame> camera;
        std::optional<Frame> screen;
    };

    // viewing() and slot() below take no lock themselves, so while other threads are at work the
    // caller must hold this mutex around them. Locking inside them would deadlock such a caller,
    // since std::mutex isn't recursive.
    std::mutex& mutex() override { return mutex_; }
    bool viewing() override { return viewing_; }
    // The pointer leads into the map and is good only until that participant is erased, so it
    // mustn't be kept after the mutex is released. Null means an unknown participant; a known one
    // without a picture gives a pointer to an empty optional.
    std::optional<Frame>* slot(const std::string& key, bool screen) override {
        auto it = people_.find(key);
        if (it == people_.end()) return nullptr;
        return screen ? &it->second.screen : &it->second.camera;
    }
    // The counter is atomic, so this can be called with or without the mutex held.
    void ping() override { ++pings_; }

    void set_viewing(bool on) {
        std::lock_guard lock(mutex_);
        viewing_ = on;
    }
    void add(const std::string& key) {
        std::lock_guard lock(mutex_);
        // Indexing creates an entry with two empty pictures, and leaves the pictures alone if the
        // participant is already there.
        people_[key];
    }
    void remove(const std::string& key) {
        std::lock_guard lock(mutex_);
        people_.erase(key);
    }
    // Returns a copy taken under the lock, which shares the frame's buffer and so adds to its use
    // count while it lives. An unknown participant and a missing picture both come back empty.
    std::optional<Frame> camera(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = people_.find(key);
        return it == people_.end() ? std::nullopt : it->second.camera;
    }
    std::optional<Frame> screen(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = people_.find(key);
        return it == people_.end() ? std::nullopt : it->second.screen;
    }
    int pings() const { return pings_.load(); }

  private:
    std::mutex mutex_;
    bool viewing_ = true;
    std::map<std::string, Pictures> people_;
    std::atomic<int> pings_{0};
};

// Makes a plain grey picture: y fills the brightness plane, and 128 in both colour planes means no
// colour. Whole planes are filled by their size, so no byte is left unset.
Frame grey_i420(std::uint8_t y) {
    Frame f = Frame::allocate(PixelFormat::i420, 4, 2).value();
    std::memset(f.writable(0), y, f.size(0));
    std::memset(f.writable(1), 128, f.size(1));
    std::memset(f.writable(2), 128, f.size(2));
    return f;
}

TEST(RemoteVideo, KeepsTheNewestPictureOfEachKind) {
    auto huddle = std::make_shared<Huddle>();
    huddle->add("ben");
    auto camera = std::make_shared<VideoStream>();
    auto screen = std::make_shared<VideoStream>();
    auto w1 = tamsel_media::watch_remote_video(camera, "ben", false, huddle);
    auto w2 = tamsel_media::watch_remote_video(screen, "ben", true, huddle);

    camera->push(VideoFrame{grey_i420(235)});
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return huddle->camera("ben").has_value(); }));
    EXPECT_EQ(huddle->camera("ben")->format(), PixelFormat::nv12);
    // Conversion stretches video-range brightness to the full range: (235 - 16) * 255 / 219 = 255.
    // The darker frame further down gives (16 - 16) * 255 / 219 = 0.
    EXPECT_EQ(huddle->camera("ben")->data(0)[0], 255);

    // An NV12 frame is kept as it came.
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 4, 2).value();
    screen->push(VideoFrame{nv12});
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return huddle->screen("ben").has_value(); }));
    EXPECT_TRUE(huddle->screen("ben")->same_as(nv12));

    // A newer camera frame replaces the picture; the older one is kept only to take a later
    // picture, and is let go when the stream ends.
    Frame old_picture = *huddle->camera("ben");
    camera->push(VideoFrame{grey_i420(16)});
    // Waits for a different buffer and not just for a picture, since the slot is already filled.
    // Holding old_picture also keeps its buffer in use, so the watcher must not write the new
    // picture into it; the check for 255 below confirms that.
    ASSERT_TRUE(
        tamsel_testing::wait_until([&] { return !huddle->camera("ben")->same_as(old_picture); }));
    EXPECT_EQ(huddle->camera("ben")->data(0)[0], 0);
    EXPECT_EQ(old_picture.data(0)[0], 255);
    EXPECT_TRUE(huddle->screen("ben")->same_as(nv12));

    camera->end();
    screen->end();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !w1.running() && !w2.running(); }));
    // Down to 1, only the test's own handle is left, so the ended watcher keeps no spare buffer.
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return old_picture.use_count() == 1; }));
}

TEST(RemoteVideo, AMutedStreamBringsNoPictureUntilItIsUnmuted) {
    auto huddle = std::make_shared<Huddle>();
    huddle->add("ben");
    auto camera = std::make_shared<VideoStream>();
    auto w = tamsel_media::watch_remote_video(camera, "ben", false, huddle);

    // Dropped at the stream: nothing reaches the watcher while the track is muted.
    camera->set_muted(true);
    // Push reports true although the frame is dropped: muting isn't an end, and the sender should
    // carry on. Compare the aborted watcher in the last test, where push returns false.
    EXPECT_TRUE(camera->push(VideoFrame{grey_i420(235)}));
    EXPECT_FALSE(huddle->camera("ben").has_value());
    EXPECT_EQ(huddle->pings(), 0);

    camera->set_muted(false);
    camera->push(VideoFrame{grey_i420(235)});
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return huddle->camera("ben").has_value(); }));

    camera->end();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !w.running(); }));
}

TEST(RemoteVideo, WithoutAViewFramesAreDroppedUnconvertedAndNothingIsPinged) {
    auto huddle = std::make_shared<Huddle>();
    huddle->add("ben");
    huddle->set_viewing(false);
    auto stream = std::make_shared<VideoStream>();
    auto watcher = tamsel_media::watch_remote_video(stream, "ben", false, huddle);

    // One frame is pushed again and again, so its use count shows whether the stream or the
    // watcher still holds it.
    Frame frame = grey_i420(100);
    for (int i = 0; i < 5; ++i) {
        // Waiting inside the loop makes sure each frame is let go before the next is pushed, so
        // all five are handled one by one.
        ASSERT_TRUE(stream->push(VideoFrame{frame}));
        // Taken and dropped: the watcher holds no copy once it has asked for the next one.
        ASSERT_TRUE(tamsel_testing::wait_until([&] { return frame.use_count() == 1; }));
    }
    EXPECT_FALSE(huddle->camera("ben").has_value());
    EXPECT_EQ(huddle->pings(), 0);

    // Showing a view again brings a picture with the next frame.
    huddle->set_viewing(true);
    stream->push(VideoFrame{frame});
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return huddle->camera("ben").has_value(); }));
    // One ping for the one stored picture; the five dropped frames added none.
    EXPECT_EQ(huddle->pings(), 1);
    stream->end();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !watcher.running(); }));
}

TEST(RemoteVideo, AFrameForARemovedParticipantIsReleased) {
    // Ben is never added, so slot() gives null for him, just as it would after a removal.
    auto huddle = std::make_shared<Huddle>();
    auto stream = std::make_shared<VideoStream>();
    auto watcher = tamsel_media::watch_remote_video(stream, "ben", false, huddle);
    Frame nv12 = Frame::allocate(PixelFormat::nv12, 4, 2).value();
    stream->push(VideoFrame{nv12});
    // Pinged all the same, and the participant is not made again.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return huddle->pings() == 1; }));
    EXPECT_TRUE(tamsel_testing::wait_until([&] { return nv12.use_count() == 1; }));
    // Asking through slot() and not add() matters here, since add() would create the very entry
    // whose absence is checked.
    EXPECT_FALSE(huddle->slot("ben", false));
    stream->end();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !watcher.running(); }));
}

TEST(RemoteVideo, TheStreamsEndEndsTheWatcherAndLetsGoOfTheHuddle) {
    auto huddle = std::make_shared<Huddle>();
    huddle->add("ben");
    auto stream = std::make_shared<VideoStream>();
    auto watcher = tamsel_media::watch_remote_video(stream, "ben", false, huddle);
    EXPECT_TRUE(watcher.running());
    stream->push(VideoFrame{grey_i420(50)});
    // Ends the stream at once, perhaps before the watcher has taken the frame. The end must
    // therefore come behind frames already pushed and not discard them.
    stream->end();
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !watcher.running(); }));
    // The frame pushed before the end still came through.
    EXPECT_TRUE(huddle->camera("ben").has_value());
    // Checked without further waiting, so the watcher has to release its share of the huddle
    // before running() turns false.
    EXPECT_EQ(huddle.use_count(), 1);
}

TEST(RemoteVideo, AnAbortedWatcherStoresNothingMore) {
    auto huddle = std::make_shared<Huddle>();
    huddle->add("ben");
    auto stream = std::make_shared<VideoStream>();
    auto watcher = tamsel_media::watch_remote_video(stream, "ben", false, huddle);
    watcher.abort();
    // Aborting is only a request, so the test waits for the watcher to stop before it pushes; a
    // frame sent earlier could still be taken.
    ASSERT_TRUE(tamsel_testing::wait_until([&] { return !watcher.running(); }));
    // False tells the sender that nobody will take frames from this stream any more.
    EXPECT_FALSE(stream->push(VideoFrame{grey_i420(50)}));
    EXPECT_FALSE(huddle->camera("ben").has_value());
    EXPECT_EQ(huddle.use_count(), 1);
}

}  // namespace
}  // namespace remote_video_test

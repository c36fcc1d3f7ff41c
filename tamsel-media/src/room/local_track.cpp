/*
 * Builds a track around either an audio device or a video source, the other staying null, and
 * keeps its sid and mute flag behind one mutex so that they can be read and set from different
 * threads.
 */
#include "tamsel_media/room/room.hpp"

namespace tamsel_media::room {

std::shared_ptr<LocalTrack> LocalTrack::audio(std::string name,
                                              std::shared_ptr<AudioDevice> device) {
    return std::make_shared<LocalTrack>(std::move(name), TrackKind::audio, nullptr,
                                        std::move(device));
}

std::shared_ptr<LocalTrack> LocalTrack::video(std::string name,
                                              std::shared_ptr<VideoSource> source) {
    return std::make_shared<LocalTrack>(std::move(name), TrackKind::video, std::move(source),
                                        nullptr);
}

// Returned by value: a reference would be read after the lock is released.
std::string LocalTrack::sid() const {
    std::lock_guard lock(mutex_);
    return sid_;
}

bool LocalTrack::muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

void LocalTrack::set_sid(std::string sid) {
    std::lock_guard lock(mutex_);
    sid_ = std::move(sid);
}

void LocalTrack::set_muted(bool muted) {
    std::lock_guard lock(mutex_);
    muted_ = muted;
}

}  // namespace tamsel_media::room

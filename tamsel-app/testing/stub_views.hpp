#pragma once

// Plain stand-ins for the session's views, for the tests, the shots and the benchmarks that want
// a whole session without the real views' drawing: each names what it shows, the conversation
// and the thread with a plain-text composer. The picture cache answers none and never signals.

#include <memory>

#include "session/views.hpp"

namespace tamsel::session {

class NullMedia : public Media {
    Q_OBJECT
  public:
    ui::emoji::PictureHandle picture(const model::FileInfo& file, std::uint32_t size) override;
};

// Makes the stub views; their widgets have object names "stub-conversation", "stub-thread",
// "stub-home" and "stub-directory". The details panel and the search view are the real ones.
std::unique_ptr<ViewFactory> stub_factory();

}  // namespace tamsel::session

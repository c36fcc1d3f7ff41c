#pragma once

// The screen chooser of tests: it keeps each question for the test to answer, in place of a
// person at a dialog.

#include <deque>
#include <mutex>
#include <optional>

#include "tamsel_media/screen.hpp"
#include "tamsel_testing/wait.hpp"

namespace media_support {

class HeldChooser final : public tamsel_media::screen::Chooser {
  public:
    void ask(tamsel_media::screen::Question question) override {
        std::lock_guard lock(mutex_);
        questions_.push_back(std::move(question));
    }
    void retire() override {
        std::lock_guard lock(mutex_);
        ++retired_;
    }

    // Waits for the next question; none when it does not come.
    std::optional<tamsel_media::screen::Question> next() {
        std::optional<tamsel_media::screen::Question> out;
        tamsel_testing::wait_until([&] {
            std::lock_guard lock(mutex_);
            if (questions_.empty()) return false;
            out = std::move(questions_.front());
            questions_.pop_front();
            return true;
        });
        return out;
    }
    int retired() const {
        std::lock_guard lock(mutex_);
        return retired_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<tamsel_media::screen::Question> questions_;
    int retired_ = 0;
};

}  // namespace media_support

/*
 * Keeps formatted log lines in memory so that a test can search them. The constructor installs a
 * sink that appends each message it receives, and the destructor installs a null sink in its
 * place. Readers get a copy of the lines, taken under the sink's lock.
 */
#include "tamsel_testing/log_capture.hpp"

#include <algorithm>

namespace tamsel_testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        // The base sink already holds mutex_ here, so locking it again would deadlock.
        formatter_->format(msg, buf);
        std::string text(buf.data(), buf.size());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines_.push_back(std::move(text));
    }
    void flush_() override {}

  private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture(std::string_view directives) : sink_(std::make_shared<Sink>()) {
    tamsel_core::log::install(tamsel_core::log::Filter::parse(directives), sink_);
}

LogCapture::~LogCapture() {
    tamsel_core::log::install(tamsel_core::log::Filter{}, nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    return sink_->lines();
}

bool LogCapture::contains(std::initializer_list<std::string_view> pieces) const {
    // One snapshot serves the whole search. With no pieces, any captured line matches.
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
        return std::all_of(pieces.begin(), pieces.end(),
                           [&](std::string_view p) { return line.find(p) != std::string::npos; });
    });
}

}  // namespace tamsel_testing

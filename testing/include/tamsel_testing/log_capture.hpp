#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "tamsel_core/log.hpp"

namespace tamsel_testing {

// Collects every formatted log line while it lives; installs the given filter.
class LogCapture {
  public:
    explicit LogCapture(std::string_view directives = "trace");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Whether some line contains every one of the given pieces.
    bool contains(std::initializer_list<std::string_view> pieces) const;

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace tamsel_testing

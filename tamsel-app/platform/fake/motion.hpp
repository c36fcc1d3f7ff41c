#pragma once

// Reduced motion for tests: asked for while this lives, as the desktop had answered.

#include "platform/motion.hpp"

namespace tamsel::platform::fake {

class ReducedMotion {
  public:
    explicit ReducedMotion(bool on = true) { motion::set_reduced(on); }
    ~ReducedMotion() { motion::set_reduced(false); }
    ReducedMotion(const ReducedMotion&) = delete;
    ReducedMotion& operator=(const ReducedMotion&) = delete;
};

}  // namespace tamsel::platform::fake

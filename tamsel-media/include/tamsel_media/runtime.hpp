#pragma once

// The media runtime: one process-wide runtime on two threads named "tamsel-media", made on
// first use and never stopped. Huddle joining, the call task, remote-video watchers and every
// room completion and event run there. The program stops with "media runtime" when it cannot
// be made.

#include <functional>

namespace tamsel_media::runtime {

// Queues `task` on the runtime's threads.
void post(std::function<void()> task);

}  // namespace tamsel_media::runtime

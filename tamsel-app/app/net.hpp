#pragma once

// The application's own network runtime: one worker thread, "tamsel-net", made on first use and
// never stopped. It runs the sign-in window's server calls and the sign-out task; everything the
// session awaits runs on the engine's runtime instead.

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}

namespace tamsel::net {

class Runtime {
  public:
    boost::asio::io_context& context();
    // Queues the task on the worker.
    void launch(boost::asio::awaitable<void> task);

    struct State;
    explicit Runtime(State* state) : state_(state) {}

  private:
    State* state_;
};

// The one runtime; the program stops with "network runtime" when it cannot be built.
Runtime& runtime();

}  // namespace tamsel::net

#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace tamsel_core {

// The engine's asynchronous runtime: a thread named "tamsel-core" that builds an io_context and
// runs it on two worker threads named "tamsel-core-rt", then only waits for the stop.
class Runtime {
  public:
    // Returns once the workers run. Aborts with "spawn tamsel-core thread" when that thread cannot
    // be started, and with "runtime handle" when it fails before the runtime exists.
    Runtime();
    // Stops, as stop() does.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() const;

    // Queues the task on the workers unless the runtime is stopping, and tells whether it did.
    // A queued task either runs or is destroyed by the stop, never left behind.
    bool post(std::function<void()> task);

    // Ends the workers and the engine thread. Tasks still pending are destroyed without running
    // further, which releases whatever they hold. From a thread outside the runtime it returns
    // after every thread has ended, also when another thread began the stop; from one of the
    // runtime's own threads it only starts the stop.
    void stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tamsel_core

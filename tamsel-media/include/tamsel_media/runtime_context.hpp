#pragma once

// For the few callers that run their own coroutines on the media runtime (the call task): its
// event loop. Everything else posts plain tasks (runtime.hpp) and never sees it.

namespace boost::asio {
class io_context;
}

namespace tamsel_media::runtime {

boost::asio::io_context& context();

}  // namespace tamsel_media::runtime

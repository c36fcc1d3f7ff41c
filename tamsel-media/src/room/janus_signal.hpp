#pragma once

// The signalling of one Janus session: a WebSocket ("janus-protocol") with JSON text messages,
// requests matched to their answers by transaction, everything else handed on as an event, and
// a keep-alive every 25 s. Everything runs on the signal's strand of the media runtime.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "tamsel_media/result.hpp"

namespace tamsel_media::room::janus {

using json = nlohmann::json;

// "ws://" or "wss://", the host (without brackets), the port and the path.
struct Address {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    bool loopback = false;  // the host is a loopback address
};
Result<Address> parse_address(const std::string& url);

class Signal : public std::enable_shared_from_this<Signal> {
  public:
    struct Handlers {
        // A message that answers no request: plugin events, trickle, webrtcup, hangup, timeout…
        std::function<void(const json&)> event;
        // The socket has gone (or the session ended); once, and nothing follows.
        std::function<void(std::string reason)> closed;
    };
    // The answer to a request: the message, or the server's refusal as text.
    using Answer = std::function<void(Result<json>)>;

    // Connects, shakes hands and creates the session; `done` runs on the strand.
    static void open(boost::asio::any_io_executor strand, Address address, Handlers handlers,
                     std::function<void(Result<std::shared_ptr<Signal>>)> done);

    virtual ~Signal() = default;

    // Sends a request of the session (adding its transaction and session id) and hands its
    // answer to `answer`: for an asynchronous plugin request, the event after the
    // acknowledgement. A plugin's refusal inside the event is the caller's to read.
    virtual void request(json message, Answer answer) = 0;
    // Sends a message whose answer nobody waits for (trickle).
    virtual void send(json message) = 0;
    // Ends the session and closes the socket; `closed` is not called afterwards.
    virtual void close() = 0;
    virtual std::uint64_t session() const = 0;
};

}  // namespace tamsel_media::room::janus

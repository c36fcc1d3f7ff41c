#include "tamsel_core/transport.hpp"

namespace tamsel_core::transport {

std::string socket_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string url;
    if (base.starts_with("https://")) {
        url = "wss://";
        url += base.substr(8);
    } else if (base.starts_with("http://")) {
        url = "ws://";
        url += base.substr(7);
    } else {
        url = base;
    }
    url += "/ws";
    return url;
}

}  // namespace tamsel_core::transport

#pragma once

// What an opened URL means: a sign-in link fills the sign-in window, a link to a message on the
// signed-in server opens that message, the single sign-on callback goes to the pending web
// sign-in, any other web link goes to the browser, and anything else is ignored.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/url_queue.hpp"

namespace tamsel::app {

// Main thread.
void open_link(std::string_view url);

// The parts of a URL that may be logged: scheme, host (without user information) and path,
// never the query or the fragment, which may carry credentials.
struct LoggedParts {
    std::string scheme, host, path;
};
LoggedParts logged_parts(std::string_view url);

// "+" is a space and percent escapes are decoded; a broken escape stays as it is.
std::string form_decoded(std::string_view text);

// The URL loop: every queued URL, now and whenever more arrive, goes to open_link on the main
// thread, in queue order. Ends when the queue is closed.
void serve_urls(const std::shared_ptr<UrlQueue>& queue);

}  // namespace tamsel::app

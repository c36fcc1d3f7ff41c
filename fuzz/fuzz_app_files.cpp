// Arbitrary bytes as the application's own stored forms: the preferences file, the stored
// session record and a link to a message. Whatever reads must write a form that reads back the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/prefs.hpp"
#include "platform/keychain.hpp"
#include "ui/permalink/permalink.hpp"

namespace {

namespace keychain = tamsel::platform::keychain;
namespace permalink = tamsel::ui::permalink;

void check(bool holds) {
    if (!holds) std::abort();
}

void prefs_file(std::string_view bytes) {
    const auto read = tamsel::prefs::parse(bytes);
    if (!read) return;
    const auto written = tamsel::prefs::serialise(*read);
    // The parser takes only valid UTF-8, so whatever it read has a form.
    check(static_cast<bool>(written));
    const auto again = tamsel::prefs::parse(*written);
    check(again && *again == *read);
}

void stored_session(std::string_view bytes) {
    const auto read = keychain::read_form(bytes);
    if (!read) return;
    const auto written = keychain::stored_form(*read);
    check(written.has_value());
    const auto again = keychain::read_form(*written);
    check(again && *again == *read);
}

// A base address the application can be signed in to: one scheme, then a host and path
// without another scheme, a query, a fragment, blanks or controls.
bool server_base(std::string_view server) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (!server.starts_with(scheme)) continue;
        const auto rest = server.substr(scheme.size());
        if (rest.empty() || rest.front() == '/' || rest.find("://") != std::string_view::npos)
            return false;
        for (unsigned char c : rest)
            if (c <= ' ' || c == 0x7F || c == '?' || c == '#') return false;
        return true;
    }
    return false;
}

// The input's first line is the server, the rest the link.
void message_link(std::string_view bytes) {
    const auto cut = bytes.find('\n');
    if (cut == std::string_view::npos) return;
    const std::string_view server = bytes.substr(0, cut);
    if (!server_base(server)) return;
    const auto read = permalink::parse(bytes.substr(cut + 1), server);
    if (!read) return;
    const auto written = permalink::write(server, read->channel, read->seq, read->thread);
    const auto again = permalink::parse(written, server);
    check(again && *again == *read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    prefs_file(bytes);
    stored_session(bytes);
    message_link(bytes);
    return 0;
}

#pragma once

// The one scan for ":name:" codes in a text, shared by custom-emoji splitting and shortcode
// replacement. Linear in the text: the closing colon of a code that is not known may open the
// next one, and no byte is looked at more than twice.

#include <cstddef>
#include <string_view>

namespace tamsel::ui::emoji::detail {

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '_';
}

// `known(name)` answers something that tests true for a known name; `on_text(piece)` gets the
// text between codes (never empty) and `on_code(name, answer)` each known code, in order.
template <class Known, class OnText, class OnCode>
void scan_codes(std::string_view text, Known&& known, OnText&& on_text, OnCode&& on_code) {
    std::size_t pending = 0;
    std::size_t at = 0;
    for (;;) {
        // A colon right here needs no search (text made of colons would pay one per byte).
        const std::size_t colon = at < text.size() && text[at] == ':' ? at : text.find(':', at);
        if (colon == std::string_view::npos) break;
        std::size_t end = colon + 1;
        while (end < text.size() && is_name_char(text[end])) ++end;
        if (end > colon + 1 && end < text.size() && text[end] == ':') {
            const std::string_view name = text.substr(colon + 1, end - colon - 1);
            if (auto answer = known(name)) {
                if (colon > pending) on_text(text.substr(pending, colon - pending));
                on_code(name, answer);
                pending = at = end + 1;
                continue;
            }
        }
        at = colon + 1;
    }
    if (pending < text.size()) on_text(text.substr(pending));
}

}  // namespace tamsel::ui::emoji::detail

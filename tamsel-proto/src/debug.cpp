/*
 * Turns snake_case wire names into UpperCamel, so user_event becomes UserEvent; underscores vanish
 * and only ASCII lowercase letters are raised.
 */
#include "tamsel_proto/debug.hpp"

namespace tamsel_proto::debug_detail {

std::string upper_camel(std::string_view wire) {
    std::string out;
    bool up = true;
    for (char c : wire) {
        if (c == '_') {
            up = true;
            continue;
        }
        out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        up = false;
    }
    return out;
}

}  // namespace tamsel_proto::debug_detail

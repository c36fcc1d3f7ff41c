#pragma once

// The window's keys work wherever the focus is in the window, inside text inputs too: each is
// bound twice, once without a key context and once in the text inputs' context "Input".

#include <array>
#include <string_view>

#include "ui/keys/key_map.hpp"

namespace tamsel::ui::shell::bind_keys {

constexpr std::array<Binding, 2> both(std::string_view keystroke, std::string_view action) {
    return {{{keystroke, action, {}}, {keystroke, action, kInputContext}}};
}

}  // namespace tamsel::ui::shell::bind_keys

#pragma once

// What the composer's parts share: its keys and submit, its menus, its uploads and its paint.

#include "app/theme.hpp"
#include "ui/composer/composer.hpp"

namespace tamsel::ui::composer {

namespace ce = composer_event;
namespace us = uploads::state;
using tamsel_proto::model::FileInfo;

inline const theme::Palette& colours() {
    return theme::Appearance::global().palette();
}

}  // namespace tamsel::ui::composer

#pragma once

// What the custom-emoji registry's picture handles point at on the drawing side.

#include <QImage>

#include "ui/emoji/customs.hpp"

namespace tamsel::ui::emoji {

struct Picture {
    QImage image;
};

inline PictureHandle make_picture(QImage image) {
    return std::make_shared<const Picture>(Picture{std::move(image)});
}

}  // namespace tamsel::ui::emoji

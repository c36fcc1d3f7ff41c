// Media for views under test that draw no pictures: every picture asked for is missing.

#pragma once

#include <cstdint>

#include "session/views.hpp"

namespace app_testing {

class NoMedia : public tamsel::session::Media {
  public:
    tamsel::ui::emoji::PictureHandle picture(const tamsel_proto::model::FileInfo&,
                                             std::uint32_t) override {
        return nullptr;
    }
};

}  // namespace app_testing

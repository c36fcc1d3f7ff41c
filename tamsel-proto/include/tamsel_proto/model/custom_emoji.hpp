#pragma once

// An emoji that the workspace's members added themselves.

#include <string>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct CustomEmoji {
    // Written between colons in text, and the key of the emoji registry; taken as received,
    // no case folding and no check of its characters. Server text: it never names a local
    // file.
    std::string name;
    FileInfo image;
    ids::UserId added_by;

    friend bool operator==(const CustomEmoji&, const CustomEmoji&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::CustomEmoji> {
    using S = model::CustomEmoji;
    static constexpr std::string_view kName = "CustomEmoji";
    static constexpr auto kFields = std::tuple{
        required("name", &S::name),
        required("image", &S::image),
        required("added_by", &S::added_by),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::CustomEmoji);

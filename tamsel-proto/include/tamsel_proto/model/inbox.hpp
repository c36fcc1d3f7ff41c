#pragma once

// Why an entry is in the home inbox.

#include <cstdint>

#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

enum class InboxKind : std::uint8_t { Direct, Thread, Mention, Reminder };

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct UnitEnum<model::InboxKind> {
    static constexpr std::string_view kName = "InboxKind";
    static constexpr std::array<std::string_view, 4> kVariants = {"direct", "thread", "mention",
                                                                  "reminder"};
};

}  // namespace tamsel_proto::mp

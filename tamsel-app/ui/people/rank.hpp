#pragma once

// The people picker's ranking: who a query offers, best first, members of the channel last.

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/fuzzy/fuzzy.hpp"

namespace tamsel::ui::people {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

struct Row {
    model::User user;
    // The parts of the name that matched; empty when the handle matched better.
    std::vector<fuzzy::Range> ranges;
    bool member = false;
};

// Everyone but the signed-in user and the picked people whose name or handle matches:
// non-members first, then the higher score (the name's on a tie, with its ranges), then name
// bytes; equal pairs keep the map's order.
std::vector<Row> rank(std::string_view query,
                      const std::unordered_map<ids::UserId, model::User>& users,
                      const std::optional<ids::UserId>& me, const std::vector<ids::UserId>& picked,
                      const std::unordered_set<ids::UserId>& members);

}  // namespace tamsel::ui::people

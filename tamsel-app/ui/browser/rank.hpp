#pragma once

// The channel browser's ranking: which channels a query lists, best first.

#include <string_view>
#include <unordered_set>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "ui/fuzzy/fuzzy.hpp"

namespace tamsel::ui::browser {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

struct Row {
    model::Channel channel;
    // The parts of the name that matched; empty when only the topic matched.
    std::vector<fuzzy::Range> ranges;
    bool joined = false;
};

// The channels that are not archived and match by name, or else by topic at a quarter of its
// score (toward zero); by name bytes alone for an empty query, otherwise by score then name
// bytes; equal pairs keep the server's order.
std::vector<Row> rank(std::string_view query, const std::vector<model::Channel>& channels,
                      const std::unordered_set<ids::ChannelId>& joined);

}  // namespace tamsel::ui::browser

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamsel_devserver {

// Whether the first MessagePack value of the bytes is complete, nests at most 512 deep and
// holds at most `max_values` values in all. Checked before a client frame is read into a tree,
// so that a small frame cannot make the server build a huge one.
bool within_budget(std::span<const std::uint8_t> bytes, std::size_t max_values);

}  // namespace tamsel_devserver

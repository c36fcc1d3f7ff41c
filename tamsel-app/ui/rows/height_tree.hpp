#pragma once

// Row heights with their running offsets: a Fenwick tree over the heights, so that the offset
// of a row and the row at an offset both take O(log n), and changing one height does too.

#include <cstdint>
#include <span>
#include <vector>

namespace tamsel::ui::rows {

class HeightTree {
  public:
    void assign(std::span<const int> heights);
    // Replaces `removed` heights from `prefix` on by `inserted`: O(k log n) for as many heights
    // as were removed, else O((n - prefix) log n).
    void splice(int prefix, int removed, std::span<const int> inserted);
    void set(int index, int height);

    int size() const { return static_cast<int>(heights_.size()); }
    int height(int index) const { return heights_[static_cast<std::size_t>(index)]; }
    // The sum of the heights before `index` (0 ≤ index ≤ size).
    std::int64_t offset(int index) const;
    std::int64_t total() const { return offset(size()); }
    // The row that covers `y`: the first whose end lies below it, so rows of no height are
    // passed over. Offsets before 0 give row 0 and offsets past the end the last row; an empty
    // tree gives 0.
    int index_at(std::int64_t y) const;

  private:
    void rebuild();
    // Sums the nodes after `prefix` again.
    void rebuild_from(std::size_t prefix);

    std::vector<int> heights_;
    std::vector<std::int64_t> tree_;  // 1-based
    int top_bit_ = 0;
};

}  // namespace tamsel::ui::rows

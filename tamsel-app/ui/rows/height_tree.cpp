/*
 * Keeps each row height twice: plainly in `heights_` and summed in `tree_`, where node i covers as
 * many heights, ending with the i-th, as the lowest set bit of i. Each edit must update both.
 * `offset` adds up nodes going down and `index_at` descends by halving steps from `top_bit_`, the
 * largest power of two within the size, so both rebuilds set it again.
 */
#include "ui/rows/height_tree.hpp"

#include <algorithm>

namespace tamsel::ui::rows {

void HeightTree::assign(std::span<const int> heights) {
    heights_.assign(heights.begin(), heights.end());
    rebuild();
}

void HeightTree::splice(int prefix, int removed, std::span<const int> inserted) {
    // With equal counts no row moves, so the tree keeps its shape.
    if (static_cast<std::size_t>(removed) == inserted.size()) {
        for (std::size_t i = 0; i < inserted.size(); ++i)
            set(prefix + static_cast<int>(i), inserted[i]);
        return;
    }
    const auto at = heights_.begin() + prefix;
    heights_.erase(at, at + removed);
    // `at` is no longer valid after the erase, so the position is taken afresh.
    heights_.insert(heights_.begin() + prefix, inserted.begin(), inserted.end());
    rebuild_from(static_cast<std::size_t>(prefix));
}

void HeightTree::rebuild_from(std::size_t prefix) {
    // Node i sums the heights (i - lowbit(i), i]: the nodes up to `prefix` cover heights that
    // stayed, and each later one is its own height and the nodes of the rest of its range.
    const std::size_t n = heights_.size();
    tree_.resize(n + 1);
    for (std::size_t i = prefix + 1; i <= n; ++i) {
        std::int64_t sum = heights_[i - 1];
        // For i = 12 the lowest bit is 4: the node is the 12th height plus nodes 11 and 10, which
        // cover the 11th and the 9th to 10th.
        const std::size_t low = i & (~i + 1);
        for (std::size_t step = 1; step < low; step *= 2) sum += tree_[i - step];
        tree_[i] = sum;
    }
    top_bit_ = 1;
    while (static_cast<std::size_t>(top_bit_) * 2 <= n) top_bit_ *= 2;
}

void HeightTree::rebuild() {
    const std::size_t n = heights_.size();
    tree_.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        tree_[i] += heights_[i - 1];
        // A node is complete when the loop reaches it and passes its sum on once: 6 goes to 8.
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent] += tree_[i];
    }
    top_bit_ = 1;
    while (static_cast<std::size_t>(top_bit_) * 2 <= n) top_bit_ *= 2;
}

void HeightTree::set(int index, int height) {
    const auto i = static_cast<std::size_t>(index);
    const std::int64_t delta = static_cast<std::int64_t>(height) - heights_[i];
    if (delta == 0) return;
    heights_[i] = height;
    // Visits just the nodes that cover the row: index 4 changes nodes 5, 6, 8 and so on.
    for (std::size_t j = i + 1; j < tree_.size(); j += j & (~j + 1)) tree_[j] += delta;
}

std::int64_t HeightTree::offset(int index) const {
    std::int64_t sum = 0;
    // Six rows are node 6 plus node 4.
    for (auto j = static_cast<std::size_t>(index); j > 0; j -= j & (~j + 1)) sum += tree_[j];
    return sum;
}

int HeightTree::index_at(std::int64_t y) const {
    const int n = size();
    if (n == 0 || y < 0) return 0;
    int pos = 0;
    std::int64_t rest = y;
    // `pos` counts rows that end at or before `y`. With heights 10, 0, 20 and y = 10, the step of
    // 2 is taken and the step of 1 is not, giving row 2.
    for (int step = top_bit_; step > 0; step /= 2) {
        const int next = pos + step;
        if (next <= n && tree_[static_cast<std::size_t>(next)] <= rest) {
            pos = next;
            rest -= tree_[static_cast<std::size_t>(next)];
        }
    }
    return std::min(pos, n - 1);
}

}  // namespace tamsel::ui::rows

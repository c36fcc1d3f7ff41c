#include "ui/command_bar/highlighted.hpp"

namespace tamsel::ui::fuzzy {

Styled highlighted(std::string_view label, std::span<const Range> ranges,
                   const QTextCharFormat& style) {
    Styled out{QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), {}};
    // UTF-16 positions counted piece by piece, so that the whole label is decoded once; the
    // pieces start and end on character boundaries, where decoding a piece agrees with the
    // whole.
    std::size_t byte = 0;
    qsizetype unit = 0;
    auto advance_to = [&](std::size_t to) {
        unit += QString::fromUtf8(label.data() + byte, static_cast<qsizetype>(to - byte)).size();
        byte = to;
    };
    for (const auto& r : ranges) {
        if (r.start < byte || r.end < r.start || r.end > label.size()) continue;
        advance_to(r.start);
        const qsizetype start = unit;
        advance_to(r.end);
        if (unit > start)
            out.formats.append({static_cast<int>(start), static_cast<int>(unit - start), style});
    }
    return out;
}

}  // namespace tamsel::ui::fuzzy

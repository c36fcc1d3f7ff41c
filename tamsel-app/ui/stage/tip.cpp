/*
 * Appends the keycap of a keystroke to a control's label, or returns the label untouched when
 * parse_keystroke() finds none.
 */
#include "ui/stage/tip.hpp"

#include "ui/keys/key_map.hpp"

namespace tamsel::ui::stage {

QString tip(const QString& label, std::string_view keystroke) {
    const auto keys = parse_keystroke(keystroke);
    if (!keys) return label;
    return label + QStringLiteral("  ") + keycap(*keys);
}

}  // namespace tamsel::ui::stage

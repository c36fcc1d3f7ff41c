#pragma once

// The tooltip text of a huddle control: its label, two spaces and the keycap of its keystroke
// ("Mute  Ctrl+Shift+A"); the label alone without a keystroke.

#include <string_view>

#include <QString>

namespace tamsel::ui::stage {

// `keystroke` as the key map writes it ("shift-cmd-a"); empty for none.
QString tip(const QString& label, std::string_view keystroke = {});

}  // namespace tamsel::ui::stage

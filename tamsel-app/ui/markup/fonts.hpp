#pragma once

// The two font families all text is drawn with, chosen once at start-up: the embedded files
// are registered with Qt's font database, then each family is probed.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QString>
#include <QStringList>

namespace tamsel::ui::markup {

// The embedded files, in the order they are registered: six sans styles, four mono styles.
inline constexpr std::string_view kFontFiles[] = {
    "Inter-Regular.otf",          "Inter-Italic.otf",         "Inter-Medium.otf",
    "Inter-MediumItalic.otf",     "Inter-SemiBold.otf",       "Inter-SemiBoldItalic.otf",
    "JetBrainsMono-Regular.ttf",  "JetBrainsMono-Italic.ttf", "JetBrainsMono-Medium.ttf",
    "JetBrainsMono-SemiBold.ttf",
};

// Registers the embedded files with Qt's font database as one batch; the error names every
// file that could not be registered.
std::optional<std::string> register_fonts();

// Whether a family resolves as itself: a font of it at weight 400 in normal style, without
// fallbacks, reports that family byte for byte and an exact match.
bool available(const QString& family);

struct Families {
    QString sans;
    QString mono;

    bool operator==(const Families&) const = default;
};

// The first available family of each list, else the system's UI font and its fixed font.
Families choose(std::span<const QString> sans, std::span<const QString> mono);

// Chooses "Switzer", then "Inter", for sans and "JetBrains Mono" for mono, logs "fonts" at
// debug level and keeps the choice.
Families init_fonts();

// Keeps the families; a family already kept stays as it is.
void set_families(const Families& families);

// The kept families; before they are kept, the system's UI and fixed fonts.
QString sans_family();
QString mono_family();

// The colour emoji family. The text families have no emoji, and the desktop's fallback would
// draw them in black and white from whatever font has the code point.
QString emoji_family();
// The font with the colour emoji family before its own.
QFont emoji_first(QFont font);

// The emoji of a text as (start, length) in UTF-16 units, neighbours joined into one run: a
// character shown as emoji by default, any pictograph followed by U+FE0F, flags, keycaps, and
// what joins to them (U+FE0F, U+200D and the next pictograph, skin tones, U+20E3, tags). A
// digit, "#" or "*" alone is text.
// The colour emoji family when the font database has it, else nothing: the families to put
// before a text's own where its emoji are drawn.
QStringList emoji_families();

std::vector<std::pair<int, int>> emoji_runs(const QString& text);

}  // namespace tamsel::ui::markup

#pragma once

// The two font families all text is drawn with, chosen once at start-up: the embedded files
// are registered with Qt's font database, then each family is probed.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// The colour emoji family ("Noto Color Emoji") when the font database has it, else nothing.
QStringList emoji_families();

// The runs of a text that are emoji, as (UTF-16 start, length): a pictograph or a regional
// indicator, or a digit, "#" or "*" that a variation selector or a keycap mark follows, with the
// joiners, selectors, skin tones, keycap marks and tags that belong to it. A digit, "#" or "*"
// alone is no emoji.
std::vector<std::pair<int, int>> emoji_runs(const QString& text);

}  // namespace tamsel::ui::markup

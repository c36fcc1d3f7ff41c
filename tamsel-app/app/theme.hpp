#pragma once

// The colour theme: one built-in palette of 56 named colours in a light and a dark variant.
// `apply` picks the variant, installs it as the application's Appearance and brings Qt's own
// controls (Fusion, through a QPalette) in line with it. Views read colours by name through
// Tokens and repaint when Appearance changes.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

#include "app/prefs.hpp"

namespace tamsel::theme {

// Components in 0..1.
struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    bool operator==(const Rgba&) const = default;
    QColor color() const { return QColor::fromRgbF(r, g, b, a); }
};

// Entries with equal values are still separate: views use them by name.
struct Palette {
    Rgba bg, bg_muted, surface, surface_muted, hover, fill_strong, selection, inverse, on_inverse,
        border, border_strong, outline, text, text_secondary, text_muted, accent, accent_hover,
        accent_soft, link, accent_muted, on_accent, strong, strong_hover, on_strong, accent_2,
        accent_3, text_2, text_muted_2, text_muted_3, accent_soft_2, accent_4, accent_5,
        on_accent_2, danger, danger_soft, on_danger, scrim, stage, stage_raised, stage_text,
        avatar_cyan, on_avatar_cyan, avatar_magenta, on_avatar_magenta, avatar_yellow,
        on_avatar_yellow, avatar_ink, on_avatar_ink, avatar_stone, on_avatar_stone, avatar_taupe,
        on_avatar_taupe, green, amber, blue, magenta;

    bool operator==(const Palette&) const = default;
};

inline constexpr std::size_t kEntries = 56;
static_assert(sizeof(Palette) == kEntries * sizeof(Rgba));

// The entries in table order, with their names.
struct Entry {
    std::string_view name;
    Rgba Palette::*member;
};
extern const std::array<Entry, kEntries> kEntryTable;

enum class Variant : std::uint8_t { Light, Dark };
// What the desktop reports for windows.
enum class WindowAppearance : std::uint8_t { Light, Dark };

const Palette& palette_for(Variant variant);

// TAMSEL_APPEARANCE exactly "dark" or "light" decides; otherwise the preference; "system"
// follows the window appearance.
Variant choose(std::optional<std::string_view> env_value, prefs::Appearance preference,
               WindowAppearance window);

// Which palette entry fills which slot of Qt's palette. Every colour group (active, inactive,
// disabled) takes the same entries, except the disabled group's text roles below.
struct Slot {
    QPalette::ColorRole role;
    Rgba Palette::*entry;
};
inline constexpr std::array<Slot, 20> kSlots = {{
    {QPalette::Window, &Palette::bg},
    {QPalette::WindowText, &Palette::text},
    {QPalette::Base, &Palette::surface},
    {QPalette::AlternateBase, &Palette::bg_muted},
    {QPalette::ToolTipBase, &Palette::surface},
    {QPalette::ToolTipText, &Palette::text},
    {QPalette::PlaceholderText, &Palette::text_muted},
    {QPalette::Text, &Palette::text},
    {QPalette::Button, &Palette::bg},
    {QPalette::ButtonText, &Palette::text},
    {QPalette::BrightText, &Palette::on_danger},
    {QPalette::Light, &Palette::surface_muted},
    {QPalette::Midlight, &Palette::hover},
    {QPalette::Mid, &Palette::border_strong},
    {QPalette::Dark, &Palette::outline},
    {QPalette::Shadow, &Palette::scrim},
    {QPalette::Highlight, &Palette::accent},
    {QPalette::HighlightedText, &Palette::on_accent},
    {QPalette::Link, &Palette::link},
    {QPalette::LinkVisited, &Palette::accent_hover},
}};
inline constexpr std::array<Slot, 4> kDisabledSlots = {{
    {QPalette::WindowText, &Palette::text_muted},
    {QPalette::Text, &Palette::text_muted},
    {QPalette::ButtonText, &Palette::text_muted},
    {QPalette::Highlight, &Palette::border_strong},
}};

QPalette qt_palette(const Palette& palette);

// The fill of a control set into a card (a segmented track, a time stepper, the invitation's
// link box) and of its parts under the pointer. Where the subtle fill is the card's own colour,
// as in the dark palette, the hover and the strong fill stand in, so that the control shows.
struct InsetFills {
    Rgba fill;
    Rgba hover;
};
InsetFills inset_fills(const Palette& palette);

// Sizes that painted views share with Qt's controls.
inline constexpr int kUiFontPx = 14;
inline constexpr int kMonoFontPx = 13;
inline constexpr int kRadius = 6;
inline constexpr int kRadiusLarge = 10;

// The application's active palette; a UI global, replaced as a whole by every apply.
class Appearance : public QObject {
    Q_OBJECT
  public:
    // Made on first use, owned by the application object.
    static Appearance& global();
    // Whether apply has run.
    static bool installed();

    Variant variant() const { return variant_; }
    const Palette& palette() const { return palette_for(variant_); }

    void install(Variant variant);

  Q_SIGNALS:
    void changed();

  private:
    using QObject::QObject;
    Variant variant_ = Variant::Light;
};

// How views read the colours of the current appearance.
class Tokens {
  public:
    virtual ~Tokens() = default;
    virtual const Palette& palette() const = 0;
};

// The application's tokens: the palette Appearance holds. apply must have run.
const Tokens& tokens();

// Chooses the variant (environment, preference, window appearance), installs it, sets Qt's
// palette and fonts to match and repaints every window. The preference and the environment
// are read afresh at every call.
void apply(WindowAppearance window);
// The installing half of apply, for a variant chosen already.
void apply_variant(Variant variant);

// A font of the given family at a pixel size that may be fractional.
QFont pixel_font(const QString& family, double px, int weight = 400);
// The families chosen at start-up at the sizes Qt's controls use.
QFont ui_font();
QFont mono_font();

// The desktop's window appearance: the portal's "color-scheme" once it has answered, else the
// lightness of the platform's own palette.
WindowAppearance window_appearance();
// The rule behind it: the portal's 1 is dark and 2 light; no answer, or 0 (no preference),
// follows the lightness of the platform's window colour.
WindowAppearance from_color_scheme(std::optional<std::uint32_t> scheme, const QColor& window);
// Asks the portal for the colour scheme and follows its changes, applying the theme again
// whenever the window appearance changes. Without a session bus it does nothing.
void watch_window_appearance();
// Keeps Qt's palette as it was before the first apply: the platform's own.
void remember_platform_palette();

}  // namespace tamsel::theme

/*
 * Holds the two built-in palettes and puts one of them into effect. The path runs from apply,
 * which gathers the inputs, through choose, which reduces them to a variant, to apply_variant,
 * which stores it in the Appearance singleton and then derives Qt's palette and font from the same
 * colours. Views reach the stored variant through tokens(), so both painted views and Qt controls
 * follow one choice. The platform's own palette has to be remembered before the first replacement,
 * and apply_variant sees to that order.
 */
#include "app/theme.hpp"

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "app/env.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::theme {
namespace {

// Splits 0xRRGGBB into bytes and scales each to 0..1: 0xB13443 gives 177/255, 52/255 and 67/255,
// about 0.694, 0.204 and 0.263.
constexpr Rgba rgb(std::uint32_t hex, float alpha = 1) {
    return {static_cast<float>((hex >> 16) & 0xFF) / 255.0f,
            static_cast<float>((hex >> 8) & 0xFF) / 255.0f, static_cast<float>(hex & 0xFF) / 255.0f,
            alpha};
}

// The values are matched to Palette's members by position alone, so a member added or moved there
// needs the same change in both tables. A value missing at the end still compiles and leaves the
// last member opaque black.
constexpr Palette kLight = {
    rgb(0xFBFAF8),       rgb(0xF4F1EC), rgb(0xFFFFFF), rgb(0xF4F1EC), rgb(0xEBE7E0), rgb(0xE4DFD7),
    rgb(0xF4E8E8),       rgb(0x171514), rgb(0xFBFAF8), rgb(0xE4DFD7), rgb(0xCDC6BC), rgb(0x938C84),
    rgb(0x171514),       rgb(0x4F4A45), rgb(0x6B655F), rgb(0xB13443), rgb(0x9A2C3A), rgb(0xF4E8E8),
    rgb(0xB13443),       rgb(0xDCA7AC), rgb(0xFFFFFF), rgb(0x171514), rgb(0x2B2725), rgb(0xFBFAF8),
    rgb(0xB13443),       rgb(0xB13443), rgb(0x171514), rgb(0x6B655F), rgb(0x6B655F), rgb(0xF4E8E8),
    rgb(0xB13443),       rgb(0xB13443), rgb(0xFFFFFF), rgb(0xC0402A), rgb(0xF5E6E1), rgb(0xFFFFFF),
    rgb(0x171514, 0.4f), rgb(0x0E0D0C), rgb(0x1E1B1A), rgb(0xF2F0ED), rgb(0x00A5E3), rgb(0x171514),
    rgb(0xE5007E),       rgb(0xFFFFFF), rgb(0xFFED00), rgb(0x171514), rgb(0x171514), rgb(0xFBFAF8),
    rgb(0xE4DFD7),       rgb(0x171514), rgb(0x6B655F), rgb(0xFBFAF8), rgb(0x4A6B1F), rgb(0x8A5A00),
    rgb(0x006F99),       rgb(0xA0005A),
};

// Same member order as kLight. The third and fourth values, surface and surface_muted, are equal
// here, which is the case inset_fills handles.
constexpr Palette kDark = {
    rgb(0x0E0D0C),
    rgb(0x171514),
    rgb(0x1E1B1A),
    rgb(0x1E1B1A),
    rgb(0x262220),
    rgb(0x2B2725),
    rgb(0x2A181A),
    rgb(0xF2F0ED),
    rgb(0x171514),
    rgb(0x262321),
    rgb(0x3A3532),
    rgb(0x79736C),
    rgb(0xF2F0ED),
    rgb(0xC4BEB7),
    rgb(0xA39D96),
    rgb(0xD4586B),
    rgb(0xE07082),
    rgb(0x201415),
    rgb(0xD4586B),
    rgb(0x612C34),
    rgb(0x0E0D0C),
    rgb(0xF2F0ED),
    rgb(0xFFFFFF),
    rgb(0x0E0D0C),
    rgb(0xD4586B),
    rgb(0xD4586B),
    rgb(0xF2F0ED),
    rgb(0xA39D96),
    rgb(0xA39D96),
    rgb(0x201415),
    rgb(0xD4586B),
    rgb(0xD4586B),
    rgb(0x0E0D0C),
    rgb(0xFF6B4A),
    rgb(0x291713),
    rgb(0x0E0D0C),
    rgb(0x000000, 160.0f / 255.0f),
    rgb(0x0A0909),
    rgb(0x171514),
    rgb(0xF2F0ED),
    rgb(0x00A5E3),
    rgb(0x171514),
    rgb(0xE5007E),
    rgb(0xFFFFFF),
    rgb(0xFFED00),
    rgb(0x171514),
    rgb(0xF2F0ED),
    rgb(0x171514),
    rgb(0x2B2725),
    rgb(0xF2F0ED),
    rgb(0xA39D96),
    rgb(0x0E0D0C),
    rgb(0xB9D48A),
    rgb(0xE8BF5A),
    rgb(0x5CC8F0),
    rgb(0xF08CC4),
};

// Keeps no palette of its own: each call asks Appearance again, so a Tokens reference held by a
// view follows a change of variant. A palette reference taken earlier does not.
class AppTokens final : public Tokens {
  public:
    const Palette& palette() const override { return Appearance::global().palette(); }
};

Appearance* g_appearance = nullptr;

}  // namespace

// Takes the name and the member pointer from one token, so the two cannot drift apart.
#define TAMSEL_ENTRY(name)    \
    Entry {                   \
#name, &Palette::name \
    }
// The array's size is fixed by kEntries. With too few rows it would still compile, ending in an
// element with an empty name and a null member pointer.
const std::array<Entry, kEntries> kEntryTable = {
    TAMSEL_ENTRY(bg),
    TAMSEL_ENTRY(bg_muted),
    TAMSEL_ENTRY(surface),
    TAMSEL_ENTRY(surface_muted),
    TAMSEL_ENTRY(hover),
    TAMSEL_ENTRY(fill_strong),
    TAMSEL_ENTRY(selection),
    TAMSEL_ENTRY(inverse),
    TAMSEL_ENTRY(on_inverse),
    TAMSEL_ENTRY(border),
    TAMSEL_ENTRY(border_strong),
    TAMSEL_ENTRY(outline),
    TAMSEL_ENTRY(text),
    TAMSEL_ENTRY(text_secondary),
    TAMSEL_ENTRY(text_muted),
    TAMSEL_ENTRY(accent),
    TAMSEL_ENTRY(accent_hover),
    TAMSEL_ENTRY(accent_soft),
    TAMSEL_ENTRY(link),
    TAMSEL_ENTRY(accent_muted),
    TAMSEL_ENTRY(on_accent),
    TAMSEL_ENTRY(strong),
    TAMSEL_ENTRY(strong_hover),
    TAMSEL_ENTRY(on_strong),
    TAMSEL_ENTRY(accent_2),
    TAMSEL_ENTRY(accent_3),
    TAMSEL_ENTRY(text_2),
    TAMSEL_ENTRY(text_muted_2),
    TAMSEL_ENTRY(text_muted_3),
    TAMSEL_ENTRY(accent_soft_2),
    TAMSEL_ENTRY(accent_4),
    TAMSEL_ENTRY(accent_5),
    TAMSEL_ENTRY(on_accent_2),
    TAMSEL_ENTRY(danger),
    TAMSEL_ENTRY(danger_soft),
    TAMSEL_ENTRY(on_danger),
    TAMSEL_ENTRY(scrim),
    TAMSEL_ENTRY(stage),
    TAMSEL_ENTRY(stage_raised),
    TAMSEL_ENTRY(stage_text),
    TAMSEL_ENTRY(avatar_cyan),
    TAMSEL_ENTRY(on_avatar_cyan),
    TAMSEL_ENTRY(avatar_magenta),
    TAMSEL_ENTRY(on_avatar_magenta),
    TAMSEL_ENTRY(avatar_yellow),
    TAMSEL_ENTRY(on_avatar_yellow),
    TAMSEL_ENTRY(avatar_ink),
    TAMSEL_ENTRY(on_avatar_ink),
    TAMSEL_ENTRY(avatar_stone),
    TAMSEL_ENTRY(on_avatar_stone),
    TAMSEL_ENTRY(avatar_taupe),
    TAMSEL_ENTRY(on_avatar_taupe),
    TAMSEL_ENTRY(green),
    TAMSEL_ENTRY(amber),
    TAMSEL_ENTRY(blue),
    TAMSEL_ENTRY(magenta),
};
#undef TAMSEL_ENTRY

// Returns a reference to a static table, so it stays valid after the variant changes.
const Palette& palette_for(Variant variant) {
    return variant == Variant::Dark ? kDark : kLight;
}

Variant choose(std::optional<std::string_view> env_value, prefs::Appearance preference,
               WindowAppearance window) {
    // An absent value equals neither string, and the comparison is case-sensitive: "Dark" or an
    // empty text falls through to the preference.
    if (env_value == "dark") return Variant::Dark;
    if (env_value == "light") return Variant::Light;
    switch (preference) {
        case prefs::Appearance::Dark:
            return Variant::Dark;
        case prefs::Appearance::Light:
            return Variant::Light;
        case prefs::Appearance::System:
            break;
    }
    return window == WindowAppearance::Dark ? Variant::Dark : Variant::Light;
}

InsetFills inset_fills(const Palette& palette) {
    // In the dark palette both surfaces are 0x1E1B1A, so the result is 0x262220 with 0x2B2725 for
    // hover. In the light one 0xFFFFFF differs from 0xF4F1EC, giving 0xF4F1EC with 0xEBE7E0.
    if (palette.surface_muted == palette.surface) return {palette.hover, palette.fill_strong};
    return {palette.surface_muted, palette.hover};
}

QPalette qt_palette(const Palette& palette) {
    QPalette out;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const auto& slot : kSlots)
            out.setColor(group, slot.role, (palette.*slot.entry).color());
    // Has to follow the general loop, which has just filled the disabled group with the normal
    // entries; these four overwrite it.
    for (const auto& slot : kDisabledSlots)
        out.setColor(QPalette::Disabled, slot.role, (palette.*slot.entry).color());
    return out;
}

Appearance& Appearance::global() {
    if (!g_appearance) {
        g_appearance = new Appearance(QCoreApplication::instance());
        // The application object deletes its child, so the pointer is cleared at that moment and a
        // later call makes a new object instead of using a dead one.
        QObject::connect(g_appearance, &QObject::destroyed, [] { g_appearance = nullptr; });
    }
    return *g_appearance;
}

// Tests the pointer without creating the object, unlike global().
bool Appearance::installed() {
    return g_appearance != nullptr;
}

void Appearance::install(Variant variant) {
    variant_ = variant;
    // Emitted even when the variant is the same as before.
    Q_EMIT changed();
}

const Tokens& tokens() {
    static const AppTokens app;
    return app;
}

QFont pixel_font(const QString& family, double px, int weight) {
    QFont font(family);
    // Qt takes pixel sizes only as integers, so a fractional size goes through points: 13.5 px at
    // 96 dpi becomes 13.5 * 72 / 96 = 10.125 pt. Whole sizes skip the conversion and do not depend
    // on the screen.
    const double rounded = static_cast<double>(static_cast<int>(px));
    if (rounded == px) {
        font.setPixelSize(static_cast<int>(px));
    } else {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        font.setPointSizeF(px * 72.0 / dpi);
    }
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont ui_font() {
    return pixel_font(ui::markup::sans_family(), kUiFontPx);
}

QFont mono_font() {
    return pixel_font(ui::markup::mono_family(), kMonoFontPx);
}

void apply_variant(Variant variant) {
    // Comes before the style and palette are touched; afterwards the platform's window colour
    // could no longer be read.
    remember_platform_palette();
    // Setting a style makes Qt polish its widgets again, so this is skipped when Fusion is already
    // in use.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Emits changed before Qt's palette and font are replaced below: a directly connected slot
    // sees the new Tokens colours but still the old QApplication palette.
    Appearance::global().install(variant);
    const Palette& palette = palette_for(variant);
    QApplication::setPalette(qt_palette(palette));
    QApplication::setFont(ui_font());
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

void apply(WindowAppearance window) {
    // An unset variable is passed on as nullopt, leaving the decision to the preference.
    const auto env_value = env::text("TAMSEL_APPEARANCE");
    apply_variant(choose(env_value ? std::optional<std::string_view>(*env_value) : std::nullopt,
                         prefs::get().appearance, window));
}

}  // namespace tamsel::theme

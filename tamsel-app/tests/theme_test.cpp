// The palette's values, the choice of the variant and what apply installs.

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStyle>

#include "app/theme.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/home/paint.hpp"
#include "ui/segmented.hpp"
#include "ui/settings/blocks.hpp"
#include "ui/sidebar/paint.hpp"

namespace theme_test {

namespace {

using tamsel::prefs::Appearance;
using tamsel::theme::Palette;
using tamsel::theme::Rgba;
using tamsel::theme::Variant;
using tamsel::theme::WindowAppearance;

// Checks the colour palette three ways: as stored values, as the variant chosen from environment,
// preference and window, and as the result on Qt's controls and on painted images. The first tests
// walk the expected table beside kEntryTable by index, so both must keep one order. The apply
// tests change state shared by the whole process (the global appearance, the application's palette
// and style). The painting tests render a piece into an image and compare single pixels with
// palette entries.
struct Expected {
    // The colours are compared as text with what hex prints, so they need upper-case digits, and
    // an alpha pair only where the alpha is below 255.
    std::string_view name;
    std::string_view light;  // #RRGGBB, or #RRGGBBAA with alpha in 255ths
    std::string_view dark;
};

// The design's table, written out as it stands.
const Expected kTable[] = {
    {"bg", "#FBFAF8", "#0E0D0C"},
    {"bg_muted", "#F4F1EC", "#171514"},
    {"surface", "#FFFFFF", "#1E1B1A"},
    {"surface_muted", "#F4F1EC", "#1E1B1A"},
    {"hover", "#EBE7E0", "#262220"},
    {"fill_strong", "#E4DFD7", "#2B2725"},
    {"selection", "#F4E8E8", "#2A181A"},
    {"inverse", "#171514", "#F2F0ED"},
    {"on_inverse", "#FBFAF8", "#171514"},
    {"border", "#E4DFD7", "#262321"},
    {"border_strong", "#CDC6BC", "#3A3532"},
    {"outline", "#938C84", "#79736C"},
    {"text", "#171514", "#F2F0ED"},
    {"text_secondary", "#4F4A45", "#C4BEB7"},
    {"text_muted", "#6B655F", "#A39D96"},
    {"accent", "#B13443", "#D4586B"},
    {"accent_hover", "#9A2C3A", "#E07082"},
    {"accent_soft", "#F4E8E8", "#201415"},
    {"link", "#B13443", "#D4586B"},
    {"accent_muted", "#DCA7AC", "#612C34"},
    {"on_accent", "#FFFFFF", "#0E0D0C"},
    {"strong", "#171514", "#F2F0ED"},
    {"strong_hover", "#2B2725", "#FFFFFF"},
    {"on_strong", "#FBFAF8", "#0E0D0C"},
    {"accent_2", "#B13443", "#D4586B"},
    {"accent_3", "#B13443", "#D4586B"},
    {"text_2", "#171514", "#F2F0ED"},
    {"text_muted_2", "#6B655F", "#A39D96"},
    {"text_muted_3", "#6B655F", "#A39D96"},
    {"accent_soft_2", "#F4E8E8", "#201415"},
    {"accent_4", "#B13443", "#D4586B"},
    {"accent_5", "#B13443", "#D4586B"},
    {"on_accent_2", "#FFFFFF", "#0E0D0C"},
    {"danger", "#C0402A", "#FF6B4A"},
    {"danger_soft", "#F5E6E1", "#291713"},
    {"on_danger", "#FFFFFF", "#0E0D0C"},
    {"scrim", "#17151466", "#000000A0"},
    {"stage", "#0E0D0C", "#0A0909"},
    {"stage_raised", "#1E1B1A", "#171514"},
    {"stage_text", "#F2F0ED", "#F2F0ED"},
    {"avatar_cyan", "#00A5E3", "#00A5E3"},
    {"on_avatar_cyan", "#171514", "#171514"},
    {"avatar_magenta", "#E5007E", "#E5007E"},
    {"on_avatar_magenta", "#FFFFFF", "#FFFFFF"},
    {"avatar_yellow", "#FFED00", "#FFED00"},
    {"on_avatar_yellow", "#171514", "#171514"},
    {"avatar_ink", "#171514", "#F2F0ED"},
    {"on_avatar_ink", "#FBFAF8", "#171514"},
    {"avatar_stone", "#E4DFD7", "#2B2725"},
    {"on_avatar_stone", "#171514", "#F2F0ED"},
    {"avatar_taupe", "#6B655F", "#A39D96"},
    {"on_avatar_taupe", "#FBFAF8", "#0E0D0C"},
    {"green", "#4A6B1F", "#B9D48A"},
    {"amber", "#8A5A00", "#E8BF5A"},
    {"blue", "#006F99", "#5CC8F0"},
    {"magenta", "#A0005A", "#F08CC4"},
};

// Rounds instead of truncating, because a component stored as a float may land just under its
// whole number. The light scrim's 0.4 gives 102, which is the 66 at the end of its table entry.
int byte(float component) {
    return static_cast<int>(std::lround(component * 255.0f));
}

std::string hex(const Rgba& c) {
    // Room for the longest form: the hash, eight digits and the terminating zero. This relies on
    // components between 0 and 1, since a larger one would print a third digit and the text would
    // be cut off.
    char out[10];
    // The test is made on the rounded alpha, so 0.999 (254.7, rounded to 255) still prints as
    // opaque with six digits.
    if (byte(c.a) == 255) {
        std::snprintf(out, sizeof out, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
    } else {
        std::snprintf(out, sizeof out, "#%02X%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b),
                      byte(c.a));
    }
    return out;
}

TEST(Theme, PaletteEntriesInBothVariants) {
    const Palette& light = tamsel::theme::palette_for(Variant::Light);
    const Palette& dark = tamsel::theme::palette_for(Variant::Dark);
    // Must stop the test rather than merely record a failure: the loop uses one index for both
    // tables and would read past the end of the shorter one.
    ASSERT_EQ(std::size(kTable), tamsel::theme::kEntryTable.size());
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        const auto& entry = tamsel::theme::kEntryTable[i];
        // Comparing the names first ties the two rows together; an entry inserted in only one
        // place shows up here as a shifted name, with its index.
        EXPECT_EQ(entry.name, kTable[i].name) << i;
        // The entry holds a pointer to a member of Palette, so the same row reads its colour out
        // of either variant's palette.
        EXPECT_EQ(hex(light.*entry.member), kTable[i].light) << entry.name;
        EXPECT_EQ(hex(dark.*entry.member), kTable[i].dark) << entry.name;
    }
    // The scrim is the one translucent entry; its alpha is the design's own value.
    EXPECT_FLOAT_EQ(light.scrim.a, 0.4f);
}

TEST(Theme, OnlyTheStageTextAndAvatarsStayAcrossVariants) {
    const Palette& light = tamsel::theme::palette_for(Variant::Light);
    const Palette& dark = tamsel::theme::palette_for(Variant::Dark);
    for (std::size_t i = 0; i < tamsel::theme::kEntryTable.size(); ++i) {
        const auto member = tamsel::theme::kEntryTable[i].member;
        // Positions in the table, from stage_text (39) to on_avatar_yellow (45). An entry added or
        // moved ahead of them shifts the range, and these bounds have to follow.
        const bool same = i >= 39 && i <= 45;
        // Works in both directions: entries in the range must be equal, and an entry outside it
        // must differ between the variants.
        EXPECT_EQ(light.*member == dark.*member, same) << tamsel::theme::kEntryTable[i].name;
    }
}

TEST(Theme, VariantChoice) {
    struct Case {
        std::optional<std::string_view> env;
        Appearance preference;
        WindowAppearance window;
        Variant expected;
    };
    const auto L = WindowAppearance::Light;
    const auto D = WindowAppearance::Dark;
    // Only the exact words "dark" and "light" override the preference. Other spellings, the empty
    // text and a leading space count as unset: "Dark" with a Light preference over a dark window
    // gives Light. The window decides only when the preference is System.
    const std::vector<Case> cases = {
        {"dark", Appearance::Light, L, Variant::Dark},
        {"light", Appearance::Dark, D, Variant::Light},
        {"Dark", Appearance::Light, D, Variant::Light},
        {"DARK", Appearance::System, L, Variant::Light},
        {"", Appearance::Dark, L, Variant::Dark},
        {" dark", Appearance::System, L, Variant::Light},
        {std::nullopt, Appearance::Light, D, Variant::Light},
        {std::nullopt, Appearance::Dark, L, Variant::Dark},
        {std::nullopt, Appearance::System, D, Variant::Dark},
        {std::nullopt, Appearance::System, L, Variant::Light},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tamsel::theme::choose(c.env, c.preference, c.window), c.expected)
            << (c.env ? std::string(*c.env) : "unset") << " " << static_cast<int>(c.preference)
            << " " << static_cast<int>(c.window);
    }
}

TEST(Theme, WindowAppearanceFromThePortalOrThePalette) {
    const QColor light_window("#EFEFEF");
    const QColor dark_window("#2A2A2A");
    struct Case {
        std::optional<std::uint32_t> scheme;
        QColor window;
        WindowAppearance expected;
    };
    // Schemes 1 and 2 win over a window colour that says the opposite. With 0 or no value the
    // window's lightness decides, and the unknown value 7 over a light window gives Light.
    const std::vector<Case> cases = {
        {1u, light_window, WindowAppearance::Dark},
        {2u, dark_window, WindowAppearance::Light},
        {0u, dark_window, WindowAppearance::Dark},
        {0u, light_window, WindowAppearance::Light},
        {std::nullopt, dark_window, WindowAppearance::Dark},
        {std::nullopt, light_window, WindowAppearance::Light},
        {7u, light_window, WindowAppearance::Light},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tamsel::theme::from_color_scheme(c.scheme, c.window), c.expected)
            << (c.scheme ? static_cast<int>(*c.scheme) : -1);
}

TEST(Theme, ApplyInstallsThePaletteIntoQtsControls) {
    ::setenv("TAMSEL_APPEARANCE", "dark", 1);
    // The variable has to be set before this call. The window passed in is light, so the Dark
    // expected below shows that the variable overrides it. It is removed right afterwards so that
    // later tests in the process do not inherit it.
    tamsel::theme::apply(WindowAppearance::Light);
    ::unsetenv("TAMSEL_APPEARANCE");
    EXPECT_EQ(tamsel::theme::Appearance::global().variant(), Variant::Dark);
    // Compares addresses, not colours: the tokens must refer to the very palette that palette_for
    // hands out, not to a copy of it.
    EXPECT_EQ(&tamsel::theme::tokens().palette(), &tamsel::theme::palette_for(Variant::Dark));
    // Fusion draws its controls from the application's palette, while a platform's native style
    // may ignore parts of it.
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");

    const QPalette qt = QApplication::palette();
    struct Slot {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        const char* colour;
    };
    // Written in lower case because QColor::name() prints it that way. The rows pin concrete
    // colours, so a wrong mapping in kSlots is caught here even though the loop over kSlots
    // further down would agree with it. Disabled text takes the dark text_muted value, #a39d96.
    const std::vector<Slot> slots = {
        {QPalette::Active, QPalette::Window, "#0e0d0c"},
        {QPalette::Active, QPalette::WindowText, "#f2f0ed"},
        {QPalette::Active, QPalette::Base, "#1e1b1a"},
        {QPalette::Inactive, QPalette::Base, "#1e1b1a"},
        {QPalette::Active, QPalette::Button, "#0e0d0c"},
        {QPalette::Active, QPalette::Mid, "#3a3532"},
        {QPalette::Active, QPalette::Highlight, "#d4586b"},
        {QPalette::Active, QPalette::HighlightedText, "#0e0d0c"},
        {QPalette::Active, QPalette::PlaceholderText, "#a39d96"},
        {QPalette::Active, QPalette::Link, "#d4586b"},
        {QPalette::Disabled, QPalette::Text, "#a39d96"},
        {QPalette::Disabled, QPalette::Window, "#0e0d0c"},
    };
    for (const auto& s : slots)
        EXPECT_EQ(qt.color(s.group, s.role).name(), s.colour) << s.group << " " << s.role;
    // Checked on its own because name() leaves the alpha out. 160 is A0 in hex, the alpha of the
    // dark scrim in the table above.
    EXPECT_EQ(qt.color(QPalette::Shadow).alpha(), 160);

    // Every table slot in every group carries its entry.
    for (const auto& slot : tamsel::theme::kSlots)
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            EXPECT_EQ(qt.color(group, slot.role),
                      (tamsel::theme::palette_for(Variant::Dark).*slot.entry).color())
                << slot.role;
}

TEST(Theme, EveryApplyReplacesTheAppearance) {
    // The spy has to exist before the first apply, as it counts only signals emitted after it was
    // connected.
    QSignalSpy changed(&tamsel::theme::Appearance::global(), &tamsel::theme::Appearance::changed);
    tamsel::theme::apply_variant(Variant::Light);
    // The same variant again, on purpose: the signal is sent for each apply, not just when the
    // variant changes, so two calls count two.
    tamsel::theme::apply_variant(Variant::Light);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#fbfaf8");
}

// The colours a few painted pieces take, by the role their design names: a row badge's pill on
// the subtle fill, the update card's hover on the highlight, the jump control's ink on
// on_strong's value (which differs from on_inverse only in the dark appearance).
TEST(PaletteRoles, PaintedPiecesTakeTheRolesTheyName) {
    struct Case {
        const char* what;
        Variant variant;
        std::function<QImage(const Palette&)> paint;
        QPoint at;
        std::function<QColor(const Palette&)> expected;
    };
    // The white ground differs from the colours expected in the pill and update card cases, so a
    // piece that painted nothing at the sampled point fails.
    const auto canvas = [](QSize size) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        return image;
    };
    const auto pill = [&](const Palette& p) {
        QImage image = canvas({80, 30});
        QPainter painter(&image);
        tamsel::ui::home::paint_pill(painter, QPointF(0, 0), tamsel::ui::home::colours(p),
                                     QStringLiteral("Draft"), tamsel::ui::home::Tone::Neutral);
        return image;
    };
    // Painted with its last argument true, the hovered state, whose fill is expected to be the
    // selection colour.
    const auto update_card = [&](const Palette& p) {
        QImage image = canvas({240, 48});
        QPainter painter(&image);
        tamsel_core::account::AppRelease release;
        release.version = "2.4.0";
        release.build = 311;
        tamsel::ui::sidebar::paint_update_card(painter, QRectF(0, 0, 240, 48), release, p, true);
        return image;
    };
    // The control is handed no palette, so the caller must apply the variant before calling this;
    // the parameter is left unnamed for that reason.
    const auto jump = [&](const Palette&) {
        tamsel::ui::timeline::JumpControl control(nullptr);
        control.set_text(QStringLiteral("Jump to latest"));
        // Sized after the text is set, so that the size hint can take the label into account.
        control.resize(control.sizeHint());
        return control.grab().toImage();
    };
    // Each point lies on the fill, clear of the text: (2, 9) near the pill's left end, (120, 2) at
    // the middle of the card's top edge.
    const std::vector<Case> cases = {
        {"pill",
         Variant::Light,
         pill,
         {2, 9},
         [](const Palette& p) { return p.surface_muted.color(); }},
        {"pill",
         Variant::Dark,
         pill,
         {2, 9},
         [](const Palette& p) { return p.surface_muted.color(); }},
        {"update card",
         Variant::Light,
         update_card,
         {120, 2},
         [](const Palette& p) { return p.selection.color(); }},
        {"update card",
         Variant::Dark,
         update_card,
         {120, 2},
         [](const Palette& p) { return p.selection.color(); }},
    };
    for (const auto& c : cases) {
        // Keeps the applied variant and the palette passed to the painter the same, so a piece
        // gets matching colours from either source.
        tamsel::theme::apply_variant(c.variant);
        const Palette& p = tamsel::theme::palette_for(c.variant);
        // rgb() reports full opacity on both sides, so only the red, green and blue parts are
        // compared.
        EXPECT_EQ(c.paint(p).pixelColor(c.at).rgb(), c.expected(p).rgb())
            << c.what << " " << static_cast<int>(c.variant);
    }
    // The jump control's arrow is drawn in its ink: some pixels are exactly that colour (its
    // edges blend it into the fill).
    for (const Variant variant : {Variant::Light, Variant::Dark}) {
        tamsel::theme::apply_variant(variant);
        const Palette& p = tamsel::theme::palette_for(variant);
        const QImage image = jump(p);
        // Each comparison adds 0 or 1. In the dark variant the count looks for #0E0D0C, so an
        // arrow drawn in on_inverse (#171514) adds nothing.
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, y).rgb() == p.on_strong.color().rgb();
        // More than a handful is asked for, so that a few edge pixels blended to the same colour
        // by chance are not enough.
        EXPECT_GT(ink, 5) << static_cast<int>(variant);
    }
    // The appearance outlives the test, so the light one is put back for whatever runs next in the
    // process.
    tamsel::theme::apply_variant(Variant::Light);
}

// Tracks and steppers sit on a card: they must show on it, and so must a hovered part on them.
TEST(ThemeInsetFills, ControlsInACardShowInBothVariants) {
    for (const Variant variant : {Variant::Light, Variant::Dark}) {
        // The dark variant is the harder one: its surface_muted equals its surface (#1E1B1A), so a
        // track filled with it would vanish on the card.
        const Palette& p = tamsel::theme::palette_for(variant);
        const QColor card = p.surface.color();
        // The image starts out in the card's own colour, so a spot that was not painted reads as
        // the card and fails the checks below.
        const auto on_card = [&](const std::function<void(QPainter&)>& paint) {
            QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(card);
            QPainter painter(&image);
            paint(painter);
            return image;
        };
        const std::vector<QString> labels = {QStringLiteral("System"), QStringLiteral("Light")};
        // The first label is the selected one and the second the hovered one, so the hovered part
        // sampled below is not the selection.
        const auto track = on_card([&](QPainter& painter) {
            tamsel::ui::paint_segmented(painter, QPointF(0, 0), p, labels, 0, 1);
        });
        // The layout is computed from the same labels, and the track is painted at the origin, so
        // its coordinates are pixel positions in the image.
        const auto layout = tamsel::ui::segmented_layout(labels);
        const int mid = static_cast<int>(layout.size.height() / 2);
        // One pixel in from the left edge at half height falls on the track itself, beside the
        // first segment.
        EXPECT_NE(track.pixelColor(1, mid).rgb(), card.rgb()) << static_cast<int>(variant);
        // Moved 8 pixels down from the centre to sample the segment's fill and not a stroke of its
        // label.
        const QPoint hovered = layout.segments[1].center().toPoint() + QPoint(0, 8);
        EXPECT_NE(track.pixelColor(hovered).rgb(), track.pixelColor(1, mid).rgb());
        const auto stepper = on_card([&](QPainter& painter) {
            tamsel::ui::settings::paint_stepper(painter, QPointF(0, 0), p, 540, -1);
        });
        const auto size = tamsel::ui::settings::stepper_layout().size;
        // Sampled like the track, just inside the left edge at half height, to hit the stepper's
        // fill.
        EXPECT_NE(stepper.pixelColor(1, static_cast<int>(size.height() / 2)).rgb(), card.rgb())
            << static_cast<int>(variant);
    }
    // The light palette keeps its subtle fill.
    const Palette& light = tamsel::theme::palette_for(Variant::Light);
    // In the light variant surface_muted (#F4F1EC) already stands out from the white surface, so
    // the inset fill must remain that entry.
    EXPECT_EQ(tamsel::theme::inset_fills(light).fill, light.surface_muted);
}

}  // namespace

}  // namespace theme_test

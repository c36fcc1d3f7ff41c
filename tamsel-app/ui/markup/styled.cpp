/*
 * Turns one flattened run into display text and the styling it is drawn with. The run starts from
 * the context's family, fallbacks and colour, then its marks are applied in order, so a later mark
 * overwrites what an earlier one set in the same field. User and broadcast marks also replace the
 * text, which is why emptiness and length are settled only after the last mark.
 */
#include "ui/emoji/text.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/markup.hpp"

namespace tamsel::ui::markup {

namespace pm = tamsel_proto::markup;

namespace {

template <class T>
bool has(const std::vector<pm::Mark>& marks) {
    for (const auto& mark : marks)
        if (std::holds_alternative<T>(mark.value)) return true;
    return false;
}

}  // namespace

// Overwrites weight, background and colour but leaves family, slant, underline and strike alone. A
// bold mark before the mention therefore ends at 500, one after it at 600.
void chip(const theme::Palette& palette, TextRun& run, bool highlighted) {
    run.font.weight = 500;
    run.chip = true;
    if (highlighted) {
        run.background = Roles::mention(palette);
        run.color = Roles::on_mention(palette);
    } else {
        run.background = palette.hover;
        run.color = palette.text;
    }
}

std::optional<Styled> styled(const Context& ctx, const pm::Run& run) {
    const theme::Palette& palette = *ctx.palette;
    Styled out;
    // The context's own weight and slant are not taken over: a run without marks is 400 and
    // upright.
    out.run.font = Font{ctx.font.family, ctx.font.fallbacks, 400, false};
    out.run.color = ctx.color;
    // Looked up over all marks before the loop, because the text is chosen first: a shortcode
    // inside code or a link stays as typed.
    const bool verbatim = has<pm::Mark::Link>(run.marks) || has<pm::Mark::Code>(run.marks);
    out.text = verbatim ? run.text : emoji::replace_shortcodes(run.text);

    for (const auto& mark : run.marks) {
        std::visit(
            [&](const auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, pm::Mark::Bold>) {
                    out.run.font.weight = 600;
                } else if constexpr (std::is_same_v<M, pm::Mark::Italic>) {
                    out.run.font.italic = true;
                } else if constexpr (std::is_same_v<M, pm::Mark::Strike>) {
                    // The line takes the message's colour, even where a link or code mark gives
                    // the text another.
                    out.run.strike = Strike{ctx.color, 1};
                } else if constexpr (std::is_same_v<M, pm::Mark::Code>) {
                    out.run.font.family = mono_family();
                    out.run.background = Roles::field(palette);
                    out.run.color = Roles::accent_text(palette);
                } else if constexpr (std::is_same_v<M, pm::Mark::Link>) {
                    const theme::Rgba accent = Roles::accent_text(palette);
                    out.run.color = accent;
                    theme::Rgba line = accent;
                    // Only the copy is made translucent; the link's text keeps the accent's full
                    // strength.
                    line.a = 0.4f;
                    out.run.underline = Underline{line, 1, false};
                    out.url = m.url;
                } else if constexpr (std::is_same_v<M, pm::Mark::User>) {
                    std::optional<std::string> name;
                    // Without a name callback, or when it knows no name, the chip reads
                    // "@someone".
                    if (ctx.names) name = ctx.names(m.id);
                    // Built afresh: GCC 12 warns of an overlap that cannot happen when a
                    // literal is put before a string in place.
                    std::string text = "@";
                    text.append(name ? *name : std::string("someone"));
                    out.text = std::move(text);
                    chip(palette, out.run, ctx.me && *ctx.me == m.id);
                } else if constexpr (std::is_same_v<M, pm::Mark::Broadcast>) {
                    switch (m.to) {
                        case pm::Broadcast::Here:
                            out.text = "@here";
                            break;
                        case pm::Broadcast::Channel:
                            out.text = "@channel";
                            break;
                        case pm::Broadcast::Everyone:
                            out.text = "@everyone";
                            break;
                    }
                    chip(palette, out.run, true);
                } else if constexpr (std::is_same_v<M, pm::Mark::Group>) {
                    if (out.text.empty()) out.text = "@group";
                    chip(palette, out.run, ctx.my_group && ctx.my_group(m.id));
                }
            },
            mark.value);
    }
    if (out.text.empty()) return std::nullopt;
    // Counted in UTF-8 bytes, as the run's length is defined: "@here" gives 5.
    out.run.len = out.text.size();
    return out;
}

}  // namespace tamsel::ui::markup

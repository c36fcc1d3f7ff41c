/*
 * Turns the text of a message into a tree of elements ready for layout and painting. The entry
 * point cuts a text that is too long, tries to show it as large emoji, and otherwise splits it
 * into blocks and adds an element per block to a column. A paragraph becomes one wrapping text
 * with format runs and links, or a wrapping box of single words when pictures of custom emoji must
 * stand between them. Emoji names without a picture are gathered on the way and handed over with
 * the finished body. Two counts run side by side: link ranges are in UTF-8 bytes, formats and link
 * targets in UTF-16 units.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QClipboard>
#include <QGuiApplication>

#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji/text.hpp"
#include "ui/markup/elements.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/highlight.hpp"

namespace tamsel::ui::markup {

namespace pm = tamsel_proto::markup;

namespace {

// Sizes are in pixels and go in pairs of font size and line height. Text makes its height from the
// line count times the line height, so three lines of a paragraph take 63 px whatever the font
// measures.
constexpr double kTextPx = 14;
constexpr double kLineHeight = 21;
constexpr double kJumboPx = 34;
constexpr double kJumboLineHeight = 44;
constexpr double kCodePx = 12.5;
constexpr double kCodeLineHeight = 19;

QString utf16(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Steps over one character of UTF-8; ill-formed bytes count as U+FFFD.
UChar32 next_char(std::string_view s, std::size_t& i) {
    // ICU's macros work with 32-bit offsets, so the index is carried over and back. The caller
    // must have i < s.size(); the macro then moves on by at least one byte, which is what ends the
    // loops built on this.
    auto at = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()),
                    c);
    i = static_cast<std::size_t>(at);
    return c;
}

bool is_space(UChar32 c) {
    // This is Unicode's White_Space property, so a no-break space counts as space and a zero-width
    // space does not.
    return u_isUWhiteSpace(c) != 0;
}

// The result is a view into `s` and lives no longer than its bytes.
std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t i = start;
        if (!is_space(next_char(s, i))) break;
        start = i;
    }
    // Walks back a whole character at a time and not past `start`. A text of nothing but spaces
    // has start == end here, so the result is empty.
    std::size_t end = s.size();
    while (end > start) {
        auto at = static_cast<int32_t>(end);
        UChar32 c = 0;
        U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(start), at,
                        c);
        if (!is_space(c)) break;
        end = static_cast<std::size_t>(at);
    }
    return s.substr(start, end - start);
}

template <class T>
bool has_mark(const std::vector<pm::Mark>& marks) {
    for (const auto& mark : marks)
        if (std::holds_alternative<T>(mark.value)) return true;
    return false;
}

// In a link or in code, ":name:" stays as written; both flow() and paragraph_in() ask this before
// looking for custom emoji.
bool verbatim(const std::vector<pm::Mark>& marks) {
    return has_mark<pm::Mark::Link>(marks) || has_mark<pm::Mark::Code>(marks);
}

bool has_custom(std::string_view text) {
    for (const auto& seg : emoji::split_custom(text))
        if (seg.kind == emoji::Seg::Custom) return true;
    return false;
}

// Callers that go through single_text() may pass 0 as length, since the format there takes its
// length from the shown text.
TextRun plain_run(const Font& font, const theme::Rgba& color, std::size_t len) {
    TextRun run;
    run.len = len;
    run.font = font;
    run.color = color;
    return run;
}

std::unique_ptr<Text> single_text(QString id, std::string_view text, const TextRun& run, double px,
                                  double line_height, bool wrap) {
    QString shown = isolate_run(utf16(text));
    // The length is read after isolate_run(), which may add characters, and before `shown` is
    // moved into the element.
    std::vector<Text::Format> formats{{0, static_cast<int>(shown.size()), run}};
    return std::make_unique<Text>(std::move(id), std::move(shown), std::move(formats), px,
                                  line_height, wrap);
}

std::unique_ptr<Element> picture_or_empty(std::string_view name, double size, double margin,
                                          std::vector<std::string>* missing) {
    if (auto picture = emoji::custom_picture(name))
        return std::make_unique<Picture>(picture->image, size, margin);
    // The name is noted so that the body can report it; the caller decides what stands in for the
    // null.
    if (missing) missing->emplace_back(name);
    return nullptr;
}

// A message of one to six emoji, standard or custom, drawn large; nothing when it is not one.
std::unique_ptr<Element> jumbo(const Context& ctx, std::string_view text,
                               std::vector<std::string>* missing) {
    // Shortcodes are replaced first, so a standard emoji typed by name counts like the character
    // itself.
    const std::string t = emoji::replace_shortcodes(text);
    const auto segments = emoji::split_custom(t);
    const QString id = ctx.id + QStringLiteral("-jumbo");
    const TextRun run = plain_run(ctx.font, ctx.color, 0);
    const bool customs = std::any_of(segments.begin(), segments.end(), [](const emoji::Seg& s) {
        return s.kind == emoji::Seg::Custom;
    });
    if (!customs) {
        if (!emoji::is_jumbo(t)) return nullptr;
        // Without custom emoji one wrapping text is enough; the row of pieces below is for mixing
        // text with pictures.
        return single_text(id, trim(t), run, kJumboPx, kJumboLineHeight, true);
    }
    // The pointers refer into `segments`, which must stay unchanged until the row is built.
    std::vector<const emoji::Seg*> pieces;
    for (const auto& seg : segments) {
        if (seg.kind == emoji::Seg::Custom) {
            pieces.push_back(&seg);
            continue;
        }
        // Spaces between emoji are dropped, as the row's gap separates the pieces; a segment with
        // other text makes the message an ordinary one.
        if (trim(seg.text).empty()) continue;
        if (!emoji::is_jumbo(seg.text)) return nullptr;
        pieces.push_back(&seg);
    }
    // A stretch of standard emoji between two custom ones is a single piece here. No picture has
    // been looked up yet, so returning null leaves `missing` as it was.
    if (pieces.size() >= 7) return nullptr;
    auto row = std::make_unique<Box>(Element::Kind::Row, id, Box::Direction::Row, 4);
    row->centre = true;
    for (const auto* piece : pieces) {
        if (piece->kind == emoji::Seg::Custom) {
            auto picture = picture_or_empty(piece->text, 40, 0, missing);
            // An emoji without a picture keeps its place in the row as an Empty.
            row->add(picture ? std::move(picture) : std::make_unique<Empty>());
        } else {
            row->add(single_text({}, trim(piece->text), run, kJumboPx, kJumboLineHeight, false));
        }
    }
    return row;
}

theme::Rgba kind_color(const theme::Palette& p, highlight::Kind kind) {
    switch (kind) {
        case highlight::Kind::Keyword:
            return Roles::accent_text(p);
        case highlight::Kind::String:
            return p.green;
        case highlight::Kind::Comment:
            return p.text_muted;
        case highlight::Kind::Number:
            return p.amber;
        case highlight::Kind::Type:
            return p.blue;
        case highlight::Kind::Function:
            return p.magenta;
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler can
    // warn when a new kind lacks a case.
    return p.text;
}

}  // namespace

// Builds a wrapping box with an element per word, because a Text cannot hold a picture inside its
// lines. The box then breaks lines between words and pictures alike.
std::unique_ptr<Element> flow(const Context& ctx, std::string_view text, const QString& id,
                              std::vector<std::string>* missing) {
    auto box = std::make_unique<Box>(Element::Kind::Flow, id, Box::Direction::Wrap, 0);
    box->centre = true;
    // Counted across the whole flow, not per run, so that the ids "-w1", "-w2" and so on stay
    // distinct.
    int n = 0;
    // A word keeps the spaces that follow it, and a new one starts at the first character after
    // them. " ab cd" becomes " ", "ab " and "cd", so the widths of the elements add up to the
    // spacing of the text.
    auto add_words = [&](std::string_view piece, const Styled& s) {
        std::string word;
        bool after_space = false;
        auto flush = [&] {
            if (word.empty()) return;
            ++n;
            TextRun run = s.run;
            run.len = word.size();
            auto element = single_text(id + QStringLiteral("-w") + QString::number(n), word, run,
                                       kTextPx, kLineHeight, false);
            // A link of several words is spread over several elements, so each of them opens the
            // address on its own.
            if (s.url) element->set_whole_link(*s.url, ctx.open_link);
            box->add(std::move(element));
            word.clear();
        };
        for (std::size_t i = 0; i < piece.size();) {
            const std::size_t start = i;
            const UChar32 c = next_char(piece, i);
            const bool space = is_space(c);
            if (!space && after_space) flush();
            after_space = space;
            // A word is laid out as one line without wrapping; a line feed left in it would give
            // the element a second line.
            if (c == '\n') {
                word += ' ';
            } else {
                word.append(piece.substr(start, i - start));
            }
        }
        flush();
    };
    for (const auto& run : pm::flatten(text)) {
        // A run for which styled() gives nothing is left out.
        const auto s = styled(ctx, run);
        if (!s) continue;
        if (verbatim(run.marks)) {
            add_words(s->text, *s);
            continue;
        }
        for (const auto& seg : emoji::split_custom(s->text)) {
            if (seg.kind == emoji::Seg::Custom) {
                // Without a picture nothing is added to the line; the name goes to `missing`.
                if (auto picture = picture_or_empty(seg.text, 20, 1, missing))
                    box->add(std::move(picture));
            } else {
                add_words(seg.text, *s);
            }
        }
    }
    return box;
}

namespace {

// The bytes of a message's paragraphs that may flow around custom emoji: a flow is an element
// per word, so a longer text keeps its emoji names as text.
constexpr std::size_t kFlowBytes = 16 * 1024;

// A paragraph that flows when it has custom emoji and `flow_room` has room for it, which it
// then takes; no room given: any paragraph may flow.
std::unique_ptr<Element> paragraph_in(const Context& ctx, std::string_view text, const QString& id,
                                      std::vector<std::string>* missing, std::size_t* flow_room) {
    const auto runs = pm::flatten(text);
    // The test takes the paragraph whole or not at all. From 16384 bytes of room a paragraph of
    // 10000 leaves 6384, so a following one of 7000 stays plain text while a later one of 5000 may
    // still flow.
    const bool room = !flow_room || text.size() <= *flow_room;
    // Looking for a colon is cheap and spares the split of each run in ordinary text.
    if (room && text.find(':') != std::string_view::npos) {
        for (const auto& run : runs) {
            if (verbatim(run.marks) || !has_custom(run.text)) continue;
            if (flow_room) *flow_room -= text.size();
            return flow(ctx, text, id, missing);
        }
    }
    // Counts the UTF-8 bytes of the styled text for the link ranges. `shown` cannot serve for
    // that: it is in UTF-16 units and may hold the isolates that isolate_run() adds.
    std::size_t bytes = 0;
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    std::vector<Text::Format> formats;
    formats.reserve(runs.size());
    std::vector<Text::Target> targets;
    std::vector<Link> links;
    for (const auto& run : runs) {
        auto s = styled(ctx, run);
        if (!s) continue;
        // Isolated run by run, so that direction controls in one run cannot reorder the next.
        const QString piece = isolate_run(utf16(s->text));
        const int start = static_cast<int>(shown.size());
        shown += piece;
        const int end = static_cast<int>(shown.size());
        formats.push_back({start, end - start, s->run});
        if (s->url) {
            // Runs that touch and share an address are one link. With "see " plain and "this" bold
            // in the same link, the first gives bytes 0 to 4, the second starts at 4 and extends
            // it to 8. `links` and `targets` grow together, so an index means the same link in
            // both.
            if (!links.empty() && links.back().url == *s->url && links.back().range.end == bytes) {
                links.back().range.end += s->text.size();
                targets.back().end = end;
            } else {
                links.push_back({{bytes, bytes + s->text.size()}, *s->url});
                targets.push_back({start, end, *s->url});
            }
        }
        bytes += s->text.size();
    }
    // Also the case when no run could be styled. The space gives the element a format, from which
    // Text::layout takes its font.
    if (shown.isEmpty()) {
        shown = QStringLiteral(" ");
        formats.push_back({0, 1, plain_run(ctx.font, ctx.color, 1)});
    }
    auto element = std::make_unique<Text>(id, std::move(shown), std::move(formats), kTextPx,
                                          kLineHeight, true);
    element->set_links(std::move(targets), std::move(links), ctx.open_link);
    return element;
}

}  // namespace

std::unique_ptr<Element> paragraph(const Context& ctx, std::string_view text, const QString& id,
                                   std::vector<std::string>* missing) {
    return paragraph_in(ctx, text, id, missing, nullptr);
}

// The Code element gets the code twice: as plain text for copying and as a coloured Text, which
// may hold added isolates.
std::unique_ptr<Element> code_block(const Context& ctx, const std::optional<std::string>& language,
                                    std::string_view code, const QString& id) {
    const theme::Palette& p = *ctx.palette;
    const auto profile = highlight::profile(language ? *language : std::string_view());
    const Font mono{mono_family(), ctx.font.fallbacks, 400, false};
    QString shown;
    std::vector<Text::Format> formats;
    auto append = [&](std::size_t from, std::size_t to, const theme::Rgba& color) {
        // Tokens that touch, or one at the very start, leave an empty gap that needs no format.
        if (from >= to) return;
        const QString piece = isolate_run(utf16(code.substr(from, to - from)));
        formats.push_back({static_cast<int>(shown.size()), static_cast<int>(piece.size()),
                           plain_run(mono, color, to - from)});
        shown += piece;
    };
    // Relies on tokens in ascending order without overlap. For "int x" with a token at 0 to 3, the
    // gap before it is empty, 0 to 3 gets the token's colour, and the rest from 3 to 5 follows
    // after the loop.
    std::size_t at = 0;
    for (const auto& token : highlight::tokens(code, profile)) {
        append(at, token.start, p.text);
        append(token.start, token.end, kind_color(p, token.kind));
        at = token.end;
    }
    append(at, code.size(), p.text);
    auto text = std::make_unique<Text>(QString(), std::move(shown), std::move(formats), kCodePx,
                                       kCodeLineHeight, true);
    const Code::Look look{Roles::field(p), p.border, p.bg, p.hover, p.text_muted, p.text_secondary};
    return std::make_unique<Code>(id, std::string(code), language, std::move(text), look);
}

std::unique_ptr<Body> body(const Context& ctx, std::string_view whole) {
    std::string_view text = whole;
    std::string cut;
    if (whole.size() > kLaidOutLimit) {
        // whole[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
        // would split a character, so it moves back to that character's first byte and drops the
        // character whole.
        std::size_t n = kLaidOutLimit;
        while (n > 0 && (static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) --n;
        cut.reserve(n + 8);
        cut.append(whole.substr(0, n));
        cut += "\n\n\u2026";
        // `text` now points into `cut`, and the block ranges below count from `text`, not from
        // `whole`.
        text = cut;
    }
    std::vector<std::string> missing;
    auto column = std::make_unique<Box>(Element::Kind::Column, ctx.id, Box::Direction::Column, 4);
    if (auto large = jumbo(ctx, text, &missing)) {
        column->add(std::move(large));
        return std::make_unique<Body>(std::move(column), std::move(missing));
    }
    auto slice = [&](const pm::Range& r) { return text.substr(r.start, r.end - r.start); };
    // One allowance for the whole message: paragraphs, quoted lines and list items draw on it in
    // order.
    std::size_t flow_room = kFlowBytes;
    // Hides the function of the same name, which would let each paragraph flow without a limit.
    auto paragraph = [&](const Context& c, std::string_view t, const QString& id) {
        return paragraph_in(c, t, id, &missing, &flow_room);
    };
    const auto blocks = pm::blocks(text);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Ids come from the block's index, and from the line's or item's index inside it, so the
        // same text gives the same ids again.
        const QString id = ctx.id + QStringLiteral("-") + QString::number(i);
        std::visit(
            [&](const auto& block) {
                using B = std::decay_t<decltype(block)>;
                if constexpr (std::is_same_v<B, pm::Block::Paragraph>) {
                    column->add(paragraph(ctx, slice(block.range), id));
                } else if constexpr (std::is_same_v<B, pm::Block::Quote>) {
                    auto quote =
                        std::make_unique<Box>(Element::Kind::Column, id, Box::Direction::Column, 0);
                    quote->left_bar = ctx.palette->border_strong;
                    quote->left_bar_width = 2;
                    // The bar's width plus 12 px between bar and text.
                    quote->padding.left = 2 + 12;
                    // The quote changes the colour in a copy, so the blocks after it keep the
                    // normal one.
                    Context secondary = ctx;
                    secondary.color = ctx.palette->text_secondary;
                    for (std::size_t j = 0; j < block.lines.size(); ++j)
                        quote->add(paragraph(secondary, slice(block.lines[j]),
                                             id + QStringLiteral("-") + QString::number(j)));
                    column->add(std::move(quote));
                } else if constexpr (std::is_same_v<B, pm::Block::List>) {
                    auto list =
                        std::make_unique<Box>(Element::Kind::Column, id, Box::Direction::Column, 2);
                    for (std::size_t j = 0; j < block.items.size(); ++j) {
                        const auto& item = block.items[j];
                        auto row = std::make_unique<Box>(Element::Kind::Row, QString(),
                                                         Box::Direction::Row, 6);
                        // The marker keeps its own width and the text takes the rest of the row.
                        // The minimum of 16 lines up the texts of items whose markers are narrower
                        // than that.
                        row->grows = {false, true};
                        row->min_child_width = 16;
                        const std::string marker =
                            item.number ? std::to_string(*item.number) + "." : "\u2022";
                        row->add(single_text({}, marker,
                                             plain_run(ctx.font, ctx.palette->text_muted, 0),
                                             kTextPx, kLineHeight, false));
                        row->add(paragraph(ctx, slice(item.range),
                                           id + QStringLiteral("-") + QString::number(j)));
                        list->add(std::move(row));
                    }
                    column->add(std::move(list));
                } else {
                    column->add(code_block(ctx, block.language, slice(block.range), id));
                }
            },
            blocks[i].value);
    }
    return std::make_unique<Body>(std::move(column), std::move(missing));
}

void copy_text(const QString& text) {
    // This mode is the ordinary clipboard, not the mouse selection that X11 keeps beside it.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

}  // namespace tamsel::ui::markup

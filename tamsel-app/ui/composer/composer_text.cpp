/*
 * Flattens a QTextDocument into UTF-8 text in one walk, writing each chip as its label and
 * building two lookup tables on the way. One table gives the document position for a byte, the
 * other the byte for a position; the chips are recorded with their byte ranges. After construction
 * the object is only read: the lookups index the tables, so it describes the document as it was
 * and has to be built again after an edit.
 */
#include "ui/composer/composer_text.hpp"

#include <QTextBlock>
#include <QTextDocument>

namespace tamsel::ui::composer {
namespace {

// Encodes one code point in one to four bytes: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
// 0xA9. Surrogates must not be passed in; the constructor joins or replaces them first.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// The id and label live in the format itself, so the single chip character carries all that the
// constructor needs to read it back.
QTextCharFormat chip_format(const QString& id, const QString& label) {
    QTextCharFormat format;
    format.setObjectType(kChipObject);
    format.setProperty(kChipId, id);
    format.setProperty(kChipLabel, label);
    return format;
}

bool is_chip(const QTextFormat& format) {
    return format.objectType() == kChipObject;
}

// Keeps one entry in byte_of_position_ per document position and one in position_of_byte_ per
// byte. For "a", a chip labelled "@Jo" and "b", the text is "a@Job", byte_of_position_ is 0, 1, 4,
// 5 and position_of_byte_ is 0, 1, 1, 1, 2, 3, the last of each being the end.
ComposerText::ComposerText(const QTextDocument& document) {
    const int length = document.characterCount();
    text_.reserve(static_cast<std::size_t>(length));
    position_of_byte_.reserve(static_cast<std::size_t>(length) + 1);
    byte_of_position_.reserve(static_cast<std::size_t>(length) + 1);
    // Every byte of [from, text_.size()) maps to `position`.
    const auto map_bytes = [this](std::size_t from, int position) {
        for (std::size_t i = from; i < text_.size(); ++i) position_of_byte_.push_back(position);
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin()) {
            // The separator between two blocks is the line break.
            byte_of_position_.push_back(text_.size());
            const std::size_t from = text_.size();
            text_.push_back('\n');
            // In Qt the separator takes up the position just before the block that follows it.
            map_bytes(from, block.position() - 1);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QString piece = fragment.text();
            const bool chip_format = is_chip(fragment.charFormat());
            const int base = fragment.position();
            // Goes by character, not by fragment: neighbouring chips with equal formats can share
            // one fragment and still need an entry each.
            for (int i = 0; i < piece.size(); ++i) {
                const int position = base + i;
                const QChar c = piece.at(i);
                const std::size_t from = text_.size();
                byte_of_position_.push_back(from);
                if (c == QChar::ObjectReplacementCharacter && chip_format) {
                    const QTextCharFormat format = fragment.charFormat();
                    const std::string label = format.property(kChipLabel).toString().toStdString();
                    text_ += label;
                    chips_.push_back(DocChip{
                        {format.property(kChipId).toString().toStdString(), from, text_.size()},
                        position});
                } else if (c == QChar::ObjectReplacementCharacter) {
                    // An object character without the chip format has no label to stand for it, so
                    // it becomes the replacement character.
                    append_utf8(text_, 0xFFFD);
                } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
                    text_.push_back('\n');
                } else if (c.isHighSurrogate() && i + 1 < piece.size() &&
                           piece.at(i + 1).isLowSurrogate()) {
                    // A surrogate pair is two positions but one character of four bytes. If it
                    // starts at position 5 and byte 5, positions 5 and 6 both give byte 5,
                    // position 7 gives byte 9, and all four bytes lead back to position 5.
                    append_utf8(text_, QChar::surrogateToUcs4(c, piece.at(i + 1)));
                    ++i;
                    byte_of_position_.push_back(from);
                } else if (c.isSurrogate()) {
                    // Half a pair has no valid UTF-8 form.
                    append_utf8(text_, 0xFFFD);
                } else {
                    append_utf8(text_, c.unicode());
                }
                map_bytes(from, position);
            }
        }
    }
    // Counted before the end entries go in, so it is the number of positions. An empty document
    // still gets one entry in both tables.
    const int end = static_cast<int>(byte_of_position_.size());
    byte_of_position_.push_back(text_.size());
    position_of_byte_.push_back(end);
}

std::vector<mentions::Chip> ComposerText::logical_chips() const {
    std::vector<mentions::Chip> out;
    out.reserve(chips_.size());
    for (const auto& c : chips_) out.push_back(c.chip);
    return out;
}

// The ranges are in document order and don't overlap, since the constructor walks from front to
// back.
std::vector<compose_style::Range> ComposerText::chip_ranges() const {
    std::vector<compose_style::Range> out;
    out.reserve(chips_.size());
    for (const auto& c : chips_) out.push_back({c.chip.start, c.chip.end});
    return out;
}

int ComposerText::position(std::size_t byte) const {
    if (byte >= position_of_byte_.size()) return position_of_byte_.back();
    return position_of_byte_[byte];
}

std::size_t ComposerText::byte(int position) const {
    if (position <= 0) return 0;
    if (static_cast<std::size_t>(position) >= byte_of_position_.size()) return text_.size();
    return byte_of_position_[static_cast<std::size_t>(position)];
}

// Both comparisons are strict: for a chip over bytes 1 to 4, offsets 2 and 3 give 4, while 1 and 4
// stay as they are.
std::size_t ComposerText::past_chip(std::size_t byte) const {
    for (const auto& c : chips_)
        if (c.chip.start < byte && byte < c.chip.end) return c.chip.end;
    return byte;
}

}  // namespace tamsel::ui::composer

#pragma once

// The composer's document read as the logical text that every text rule works on: UTF-8, a
// line break as "\n", and each chip (one U+FFFC character carrying the chip's format) counted as
// its label. It maps byte offsets of that text to document positions and back.

#include <cstddef>
#include <string>
#include <vector>

#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

#include "ui/compose_style/compose_style.hpp"
#include "ui/mentions/mentions.hpp"

class QTextDocument;

namespace tamsel::ui::composer {

inline constexpr int kChipObject = QTextFormat::UserObject + 1;
inline constexpr int kChipId = QTextFormat::UserProperty + 1;
inline constexpr int kChipLabel = QTextFormat::UserProperty + 2;

// The format of one chip character.
QTextCharFormat chip_format(const QString& id, const QString& label);
bool is_chip(const QTextFormat& format);

// A chip of the document: the logical chip and its document position.
struct DocChip {
    mentions::Chip chip;
    int position = 0;
};

class ComposerText {
  public:
    ComposerText() = default;
    explicit ComposerText(const QTextDocument& document);

    const std::string& text() const { return text_; }
    const std::vector<DocChip>& chips() const { return chips_; }
    std::vector<mentions::Chip> logical_chips() const;
    std::vector<compose_style::Range> chip_ranges() const;

    // The document position of a byte offset; an offset inside a chip or a character gives the
    // position before it. Offsets past the end give the end.
    int position(std::size_t byte) const;
    // The byte offset of a document position (a chip's position is its start, the position
    // after it its end).
    std::size_t byte(int position) const;
    // The byte offset where the chip that strictly contains `byte` ends, else `byte`.
    std::size_t past_chip(std::size_t byte) const;

  private:
    std::string text_;
    std::vector<DocChip> chips_;
    std::vector<int> position_of_byte_;          // text_.size() + 1 entries
    std::vector<std::size_t> byte_of_position_;  // one per document position, and the end
};

}  // namespace tamsel::ui::composer

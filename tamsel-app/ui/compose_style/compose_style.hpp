#pragma once

// The composer's live styling: fenced code with its dimmed fences, inline markup with dimmed
// delimiters, and misspelled words, as decorations over byte ranges of the logical text. Nothing
// in the text changes; the text area draws the decorations over it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme.hpp"
#include "tamsel_proto/markup.hpp"

namespace tamsel::ui::compose_style {

using Range = tamsel_proto::markup::Range;

struct Underline {
    theme::Rgba color;
    double thickness = 1;
    bool wavy = false;
    bool operator==(const Underline&) const = default;
};
struct Strike {
    theme::Rgba color;
    double thickness = 1;
    bool operator==(const Strike&) const = default;
};

struct Decoration {
    Range range;
    std::optional<theme::Rgba> color;
    std::optional<int> weight;
    std::optional<theme::Rgba> background;
    std::optional<Underline> underline;
    std::optional<Strike> strike;
    bool italic = false;

    bool operator==(const Decoration&) const = default;
};

// Tells whether a word is spelled right. Words come one by one, as the word breaker finds them.
class SpellChecker {
  public:
    virtual ~SpellChecker() = default;
    virtual bool correct(std::string_view word) = 0;
};

// The byte ranges of the words that need checking, in text order: runs of letters as the
// Unicode word breaker finds them, without the underscores of emphasis around them. Numbers,
// words with digits or inner underscores, and a word right after "@" or ":" are left alone.
std::vector<Range> words(std::string_view text);

// The words of a text and whether each is spelled right, kept from one text to the next: of a
// text that differs from the last one in a stretch, only the words of that stretch are broken
// out and asked about again; the others keep their answers.
class Spelling {
  public:
    // The misspelled words of the text, in text order; nothing without a checker.
    std::vector<Range> misspelled(std::string_view text, SpellChecker* checker);

  private:
    struct Word {
        Range range;
        bool right = true;
    };
    std::string text_;
    SpellChecker* checker_ = nullptr;
    std::vector<Word> words_;
};

// The decorations of the text, sorted by start (equal starts: fences, then inline markup, then
// misspellings, each in the order found). `chips` are the chips' byte ranges; without a checker
// nothing is marked as misspelled. With `spelling`, the words the last text shared with this one
// are not checked again.
std::vector<Decoration> decorations(std::string_view text, const std::vector<Range>& chips,
                                    const theme::Palette& palette, SpellChecker* checker,
                                    Spelling* spelling = nullptr);

// The spell checker of the locale's language (en_US when the locale has none) with a cache per
// word, or null when no dictionary could be opened. Made once, on first use, for the UI thread.
SpellChecker* system_checker();

// A checker over enchant for one language; null when its dictionary is missing.
std::unique_ptr<SpellChecker> enchant_checker(const std::string& language);

}  // namespace tamsel::ui::compose_style

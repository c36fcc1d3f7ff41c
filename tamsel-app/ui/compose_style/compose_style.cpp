/*
 * Turns the composer's text into styled byte ranges. The decorations are collected in passes:
 * fenced blocks first, then inline marks outside chips and fences, then misspelled words outside
 * those and outside inline code and links, and a final sort puts them in text order. The words
 * come from ICU's word breaker, and their verdicts from an enchant dictionary behind a cache.
 * Between calls a Spelling keeps the last text with its verdicts, so an edit costs only the words
 * around it. The checker's cache has no lock, so one checker must stay on one thread.
 */
#include "ui/compose_style/compose_style.hpp"

#include <enchant.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "tamsel_core/log.hpp"
#include "ui/mentions/mentions.hpp"

namespace tamsel::ui::compose_style {
namespace {

namespace pm = tamsel_proto::markup;
constexpr std::string_view kFence = "```";

// Ranges are half open, so ones that merely touch do not overlap: {0, 3} and {3, 5} give false,
// {0, 4} and {3, 5} give true.
bool overlaps(const Range& a, const Range& b) {
    return a.start < b.end && b.start < a.end;
}

bool overlaps_any(const Range& r, const std::vector<Range>& ranges) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const Range& other) { return overlaps(r, other); });
}

Decoration muted(std::size_t start, std::size_t end, const theme::Palette& palette) {
    Decoration d;
    d.range = {start, end};
    d.color = palette.text_muted;
    return d;
}

// The word breaker, made once per thread: opening one loads its rules.
icu::BreakIterator* word_breaker() {
    // The breaker holds the text and position it is working on, so threads cannot share one. A
    // failed creation is kept as null for the life of the thread, and words() then finds nothing.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaker.get();
}

class EnchantChecker final : public SpellChecker {
  public:
    EnchantChecker(EnchantBroker* broker, EnchantDict* dict) : broker_(broker), dict_(dict) {}
    ~EnchantChecker() override {
        // The dictionary belongs to the broker that opened it, so it has to go first.
        enchant_broker_free_dict(broker_, dict_);
        enchant_broker_free(broker_);
    }
    // A copy would free the same broker and dictionary a second time.
    EnchantChecker(const EnchantChecker&) = delete;
    EnchantChecker& operator=(const EnchantChecker&) = delete;

    bool correct(std::string_view word) override {
        // One buffer for the lookups: a lookup allocates nothing once it has grown.
        key_.assign(word);
        const auto found = cache_.find(key_);
        if (found != cache_.end()) return found->second;
        // Enchant answers 0 for a word it knows; a positive answer (unknown) and a negative one
        // (error) both count as misspelled here, and both are cached.
        const bool right =
            enchant_dict_check(dict_, word.data(), static_cast<ssize_t>(word.size())) == 0;
        // Typing visits ever new prefixes of a word; the cache stays bounded all the same.
        if (cache_.size() > kCacheLimit) cache_.clear();
        cache_.emplace(key_, right);
        return right;
    }

  private:
    // The size is tested before the insertion, so the map holds at most 50001 entries; the next
    // new word then empties it and starts again at one.
    static constexpr std::size_t kCacheLimit = 50000;
    EnchantBroker* broker_;
    EnchantDict* dict_;
    std::unordered_map<std::string, bool> cache_;
    std::string key_;
};

}  // namespace

std::vector<Range> words(std::string_view text) {
    std::vector<Range> out;
    icu::BreakIterator* breaker = word_breaker();
    if (!breaker || text.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    // Opened as UTF-8, the text has byte offsets as its native indexes, so the breaker's
    // boundaries can cut `text` directly without conversion.
    UText* ut =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return out;
    breaker->setText(ut, status);
    if (U_SUCCESS(status)) {
        std::int32_t start = breaker->first();
        for (std::int32_t end = breaker->next(); end != icu::BreakIterator::DONE;
             start = end, end = breaker->next()) {
            const std::int32_t rule = breaker->getRuleStatus();
            // The status classes the segment that ends at this boundary. Spaces and punctuation,
            // plain numbers, kana and ideographs fall outside the letter range and are skipped.
            if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_LETTER_LIMIT) continue;
            auto from = static_cast<std::size_t>(start);
            auto to = static_cast<std::size_t>(end);
            // The word breaker joins underscores to words: "_word_" is emphasis around a word.
            while (from < to && text[from] == '_') ++from;
            while (to > from && text[to - 1] == '_') --to;
            // "_word_" arrives as 0 to 6 and has been cut to 1 to 5; "snake_case" keeps its inner
            // underscore and is dropped below.
            const std::string_view word = text.substr(from, to - from);
            // Numbers, names with digits or underscores (identifiers), and a handle or an
            // emoji code being typed after "@" or ":" are no words to check.
            if (word.empty() || std::any_of(word.begin(), word.end(), [](char c) {
                    return (c >= '0' && c <= '9') || c == '_' || c == '@';
                }))
                continue;
            if (from > 0 && (text[from - 1] == '@' || text[from - 1] == ':')) continue;
            out.push_back({from, to});
        }
    }
    // The iterator keeps its own copy of the UText; the text itself must not outlive this call.
    UText empty = UTEXT_INITIALIZER;
    // The empty literal lives as long as the program, so the thread's breaker may go on referring
    // to it until the next call.
    utext_openUTF8(&empty, "", 0, &status);
    breaker->setText(&empty, status);
    utext_close(&empty);
    utext_close(ut);
    return out;
}

namespace {

// No word reaches across white space, so a stretch cut at white space holds whole words.
bool parts_words(char c) {
    // Only ASCII white space counts. Missing another kind, such as a no-break space, only makes
    // the stretch longer, never cuts a word.
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

}  // namespace

std::vector<Range> Spelling::misspelled(std::string_view text, SpellChecker* checker) {
    // Verdicts hold only for the checker that gave them. With the stored text emptied too, the
    // whole next text counts as changed and is asked about afresh.
    if (checker != checker_) {
        checker_ = checker;
        text_.clear();
        words_.clear();
    }
    std::vector<Range> out;
    if (!checker) return out;
    const auto wrong = [this, &out] {
        for (const Word& w : words_)
            if (!w.right) out.push_back(w.range);
        return out;
    };
    if (text == text_) return wrong();
    // The stretch that differs from the last text, between what the two share at either end,
    // widened to the white space around it; it starts on that space (or at the start of the
    // text), so that marks joined to the space stay with it.
    const std::size_t was = text_.size();
    const std::size_t size = text.size();
    const std::size_t shared = std::min(was, size);
    std::size_t head = 0;
    while (head < shared && text_[head] == text[head]) ++head;
    // The tail may only use what the head left over. Otherwise repeated letters would be counted
    // from both ends and the two parts could cross.
    std::size_t tail = 0;
    while (tail < shared - head && text_[was - 1 - tail] == text[size - 1 - tail]) ++tail;
    std::size_t from = head;
    while (from > 0 && !parts_words(text[from - 1])) --from;
    if (from > 0) --from;
    std::size_t to = size - tail;
    while (to < size && !parts_words(text[to])) ++to;
    // `to` lies in the shared tail, so it is equally far from the end in both texts; this is the
    // same spot in the old one.
    const std::size_t was_to = was - (size - to);

    std::vector<Word> now;
    now.reserve(words_.size() + 4);
    auto old = words_.begin();
    for (; old != words_.end() && old->range.end <= from; ++old) now.push_back(*old);
    const std::string_view stretch = text.substr(from, to - from);
    // Since the cut is at white space, a "@" or ":" directly before a word is in the stretch with
    // it, and words() skips that word as it would in the full text.
    for (const Range& w : words(stretch)) {
        const Range at{from + w.start, from + w.end};
        now.push_back({at, checker->correct(text.substr(at.start, at.end - at.start))});
    }
    for (; old != words_.end(); ++old) {
        // Old words that start before was_to lie in the replaced stretch; the later ones shift by
        // the change in length and keep their verdicts.
        if (old->range.start < was_to) continue;
        now.push_back({{old->range.start - was_to + to, old->range.end - was_to + to}, old->right});
    }
    // The words and the text must be stored together: the next call compares with text_ and shifts
    // the ranges in words_ by the result.
    words_ = std::move(now);
    text_.assign(text);
    return wrong();
}

std::vector<Decoration> decorations(std::string_view text, const std::vector<Range>& chips,
                                    const theme::Palette& palette, SpellChecker* checker,
                                    Spelling* spelling) {
    std::vector<Decoration> out;
    std::vector<Range> code;
    for (const pm::Block& block : pm::blocks(text)) {
        const auto* fenced = std::get_if<pm::Block::Code>(&block.value);
        if (!fenced) continue;
        const std::size_t cs = fenced->range.start;
        const std::size_t ce = fenced->range.end;
        // The block gives only the content's range, so the fences are searched for around it. The
        // last fence that ends at or before cs is the opening one, and whatever follows it up to
        // cs is dimmed too. The size test keeps the subtraction from wrapping below zero.
        std::size_t fs = cs;
        if (cs >= kFence.size()) {
            const std::size_t found = text.rfind(kFence, cs - kFence.size());
            if (found != std::string_view::npos) fs = found;
        }
        // A block without a closing fence, as while it is still being typed, reaches to the end of
        // the text.
        std::size_t fe = text.size();
        if (const std::size_t found = text.find(kFence, ce); found != std::string_view::npos)
            fe = found + kFence.size();
        if (fs < cs) out.push_back(muted(fs, cs, palette));
        Decoration body;
        body.range = {cs, ce};
        body.background = palette.surface_muted;
        out.push_back(body);
        if (ce < fe) out.push_back(muted(ce, fe, palette));
        // Fences included, so that neither inline marks nor misspellings are drawn anywhere in the
        // block.
        code.push_back({fs, fe});
    }

    std::vector<pm::Span> spans;
    pm::scan(text, 0, text.size(), spans);
    std::vector<Range> verbatim;
    for (const pm::Span& span : spans) {
        // The scan covers the whole text, fenced code included, so marks found there or touching a
        // chip are dropped here.
        if (overlaps_any(span.outer, chips) || overlaps_any(span.outer, code)) continue;
        const auto& mark = span.mark.value;
        if (std::holds_alternative<pm::Mark::User>(mark) ||
            std::holds_alternative<pm::Mark::Broadcast>(mark) ||
            std::holds_alternative<pm::Mark::Group>(mark))
            continue;
        // With outer {0, 8} and inner {2, 6}, 0 to 2 and 6 to 8 are dimmed and 2 to 6 gets the
        // mark's own style.
        if (span.outer.start < span.inner.start)
            out.push_back(muted(span.outer.start, span.inner.start, palette));
        if (span.inner.end < span.outer.end)
            out.push_back(muted(span.inner.end, span.outer.end, palette));
        Decoration content;
        content.range = span.inner;
        if (std::holds_alternative<pm::Mark::Bold>(mark)) {
            content.weight = 600;
        } else if (std::holds_alternative<pm::Mark::Italic>(mark)) {
            content.italic = true;
        } else if (std::holds_alternative<pm::Mark::Strike>(mark)) {
            content.strike = Strike{palette.text_secondary, 1};
        } else if (std::holds_alternative<pm::Mark::Code>(mark)) {
            content.color = palette.link;
            content.background = palette.surface_muted;
            // Inline code and links are exempt from spell checking over their whole outer range;
            // words in bold, italic or struck text are still checked.
            verbatim.push_back(span.outer);
        } else if (std::holds_alternative<pm::Mark::Link>(mark)) {
            content.color = palette.link;
            theme::Rgba line = palette.link;
            line.a *= 0.4f;
            content.underline = Underline{line, 1, false};
            verbatim.push_back(span.outer);
        }
        out.push_back(content);
    }

    if (checker && !mentions::blank(text)) {
        // Without the caller's Spelling this empty one is used, and every word is asked about
        // again.
        Spelling once;
        for (const Range& word : (spelling ? *spelling : once).misspelled(text, checker)) {
            // Filtered only after the check, so the stored verdicts do not depend on chips or
            // markup and stay valid when those change around a word.
            if (overlaps_any(word, chips) || overlaps_any(word, code) ||
                overlaps_any(word, verbatim))
                continue;
            Decoration d;
            d.range = word;
            d.underline = Underline{palette.danger, 1.5, true};
            out.push_back(d);
        }
    }

    // The sort must be stable: a misspelled bold word has two decorations with the same start, and
    // the bold one has to stay ahead of the underline.
    std::stable_sort(out.begin(), out.end(), [](const Decoration& a, const Decoration& b) {
        return a.range.start < b.range.start;
    });
    return out;
}

std::unique_ptr<SpellChecker> enchant_checker(const std::string& language) {
    EnchantBroker* broker = enchant_broker_init();
    if (!broker) return nullptr;
    EnchantDict* dict = enchant_broker_dict_exists(broker, language.c_str())
                            ? enchant_broker_request_dict(broker, language.c_str())
                            : nullptr;
    // Until a checker takes over the broker, it has to be freed here.
    if (!dict) {
        enchant_broker_free(broker);
        return nullptr;
    }
    return std::make_unique<EnchantChecker>(broker, dict);
}

// The static owns the checker, so callers must not delete it. A null result is kept as well: a
// dictionary installed later is not noticed until the next start.
SpellChecker* system_checker() {
    static const std::unique_ptr<SpellChecker> checker = [] {
        const icu::Locale& locale = icu::Locale::getDefault();
        std::vector<std::string> tries;
        if (locale.getLanguage()[0] != '\0') {
            std::string language = locale.getLanguage();
            // From the most exact to the most general: for Austrian German "de_AT", then "de",
            // then "en_US".
            if (locale.getCountry()[0] != '\0')
                tries.push_back(language + "_" + locale.getCountry());
            tries.push_back(language);
        }
        tries.push_back("en_US");
        for (const auto& language : tries) {
            if (auto made = enchant_checker(language)) return made;
        }
        tamsel_core::log::warn("tamsel::composer", "no spell-check dictionary", {});
        return std::unique_ptr<SpellChecker>();
    }();
    return checker.get();
}

}  // namespace tamsel::ui::compose_style

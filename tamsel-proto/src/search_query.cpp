/*
 * Turns raw search text into a structured query, tests single words against its terms, removes a
 * range from the text, and sorts files into kinds. Query::parse walks the tokens in order, splits
 * their text with terms() and hands filters to apply(), which merges them into the same query.
 * Since terms() lower-cases what it returns, matches_term() lower-cases only the word it is given.
 * No state is kept between calls.
 */
#include <algorithm>

#include "tamsel_proto/search.hpp"
#include "text_class.hpp"

namespace tamsel_proto::search {
namespace {

// Scans linearly and keeps first-seen order, so "has:image has:photo" leaves a single Image entry.
template <class T>
void append_once(std::vector<T>& list, const T& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Sender and place filters accumulate, duplicates included. The three date filters each hold one
// value, so a later one of the same type overwrites the earlier.
void apply(Query& q, const Filter& f) {
    std::visit(
        [&q](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Filter::From>) {
                q.from.push_back(v.who);
            } else if constexpr (std::is_same_v<V, Filter::In>) {
                q.within.push_back(v.where);
            } else if constexpr (std::is_same_v<V, Filter::Has>) {
                append_once(q.has, v.kind);
            } else if constexpr (std::is_same_v<V, Filter::Type>) {
                append_once(q.kinds, v.kind);
            } else if constexpr (std::is_same_v<V, Filter::Before>) {
                q.before = v.day;
            } else if constexpr (std::is_same_v<V, Filter::After>) {
                q.after = v.day;
            } else if constexpr (std::is_same_v<V, Filter::On>) {
                q.on = v.day;
            } else {
                // Takes whatever alternative is not named above, so a new filter type needs its
                // own branch or it will set this flag.
                q.threads_only = true;
            }
        },
        f.value);
}

// The comparison is exact, so the caller passes an extension that is already lower-cased.
bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

// Splits at each character that is not alphanumeric: "Foo-bar" gives "foo" and "bar", and text of
// punctuation alone gives an empty list.
std::vector<std::string> terms(std::string_view t) {
    std::vector<std::string> out;
    std::size_t start = 0;
    std::size_t p = 0;
    auto cut = [&](std::size_t end) {
        // Adjacent separators produce an empty run, which is dropped here.
        if (end > start) out.push_back(text::lower(t.substr(start, end - start)));
    };
    while (p < t.size()) {
        text::Char c = text::char_at(t, p);
        if (!text::is_alnum(c.cp)) {
            cut(p);
            start = p + c.len;
        }
        p += c.len;
    }
    // A run that reaches the end of the text has no separator after it, so it is closed here.
    cut(p);
    return out;
}

// Unparsed tokens match no branch and add nothing to the query.
Query Query::parse(std::string_view text) {
    Query q;
    for (const Token& token : tokens(text)) {
        if (const auto* w = std::get_if<Token::Word>(&token.value)) {
            for (std::string& term : terms(w->text)) q.words.push_back(std::move(term));
        } else if (const auto* p = std::get_if<Token::Phrase>(&token.value)) {
            std::vector<std::string> ts = terms(p->text);
            // A quoted single term has no word order to keep, so it joins the plain words; a
            // phrase with no terms is dropped.
            if (ts.size() == 1) {
                q.words.push_back(std::move(ts[0]));
            } else if (ts.size() > 1) {
                q.phrases.push_back(std::move(ts));
            }
        } else if (const auto* e = std::get_if<Token::Exclude>(&token.value)) {
            std::vector<std::string> ts = terms(e->text);
            // The terms of one exclusion stay together as a group, so "-foo-bar" adds one entry
            // holding "foo" and "bar".
            if (!ts.empty()) q.excluded.push_back(std::move(ts));
        } else if (const auto* f = std::get_if<Token::Filter>(&token.value)) {
            apply(q, f->filter);
        }
    }
    return q;
}

std::vector<std::string> Query::highlights() const {
    std::vector<std::string> out = words;
    for (const auto& phrase : phrases) out.insert(out.end(), phrase.begin(), phrase.end());
    // std::unique removes only adjacent duplicates, so the list has to be sorted first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Accepts a prefix match, or a match on the term with one ending removed. The term must already be
// lower-case. For the term "tested", "ed" comes off and the stem "test" matches "testing".
bool matches_term(std::string_view word, std::string_view term) {
    std::string w = text::lower(word);
    if (std::string_view(w).starts_with(term)) return true;
    for (std::string_view suffix : {"ing", "ed", "es", "s", "ly", "er"}) {
        if (!term.ends_with(suffix)) continue;
        std::string_view stem = term.substr(0, term.size() - suffix.size());
        // Short stems would match too much, so the next ending is tried. "uses" less "es" leaves
        // two characters, then less "s" leaves "use". The first ending that leaves three or more
        // decides the result.
        if (text::count_chars(stem) < 3) continue;
        return std::string_view(w).starts_with(stem);
    }
    return false;
}

// Cuts the bytes from start up to end and closes the gap: "a from:me b" with 2 and 9 becomes "a
// b". Whitespace on both sides of the cut collapses into one space.
std::string without(std::string_view t, std::size_t start, std::size_t end) {
    // A stale or foreign range must not cut a character in half or read past the text.
    if (start > t.size() || start > end || !text::is_boundary(t, start) ||
        (end < t.size() && !text::is_boundary(t, end))) {
        return std::string(t);
    }
    if (end > t.size()) end = t.size();
    std::string_view head = t.substr(0, start);
    while (!head.empty()) {
        text::Char c = text::char_before(head, head.size());
        if (!text::is_space(c.cp)) break;
        head.remove_suffix(c.len);
    }
    std::string_view tail = t.substr(end);
    while (!tail.empty()) {
        text::Char c = text::char_at(tail, 0);
        if (!text::is_space(c.cp)) break;
        tail.remove_prefix(c.len);
    }
    // With nothing left on one side, no joining space is added.
    if (head.empty()) return std::string(tail);
    if (tail.empty()) return std::string(head);
    std::string out;
    out.reserve(head.size() + 1 + tail.size());
    out.append(head).append(" ").append(tail);
    return out;
}

// The first match wins, so the order of the tests matters. A media type of "text/plain" with the
// name "a.cpp" gives Code, because the extension lists run before the general "text/" test.
FileKind FileKind::of(std::string_view mime, std::string_view name) {
    std::size_t dot = name.rfind('.');
    // Only the part after the last dot counts, so "a.tar.gz" is judged by "gz". A name without a
    // dot gives an empty extension, which is in none of the lists, leaving the media type to
    // decide.
    std::string ext =
        dot == std::string_view::npos ? std::string() : text::ascii_lower(name.substr(dot + 1));
    if (mime.starts_with("image/") || one_of(ext, {"png", "jpg", "gif", "tif", "bmp", "svg", "jpeg",
                                                   "webp", "heic", "heif", "tiff"})) {
        return Image;
    }
    if (mime.starts_with("video/") || one_of(ext, {"mp4", "mov", "m4v", "webm", "avi", "mkv"})) {
        return Video;
    }
    if (mime.starts_with("audio/") ||
        one_of(ext, {"mp3", "m4a", "wav", "aac", "flac", "ogg", "aiff"})) {
        return Audio;
    }
    if (mime == "application/pdf" || ext == "pdf") return Pdf;
    if (one_of(ext, {"xls", "xlsx", "numbers", "csv", "tsv", "ods"})) return Spreadsheet;
    if (one_of(ext, {"ppt", "pptx", "key", "odp"})) return Slides;
    if (one_of(ext, {"zip", "tar", "tgz", "bz2", "rar", "dmg", "gz", "xz", "7z"})) return Archive;
    if (one_of(ext,
               {"rs",    "js",   "ts",  "tsx",  "jsx",  "py",  "go",   "rb",  "java", "kt",
                "swift", "c",    "h",   "cpp",  "hpp",  "cs",  "php",  "sh",  "zsh",  "sql",
                "json",  "yaml", "yml", "toml", "html", "css", "scss", "xml", "diff", "patch"})) {
        return Code;
    }
    if (mime.starts_with("text/") ||
        one_of(ext, {"doc", "docx", "pages", "rtf", "odt", "txt", "md", "markdown"})) {
        return Document;
    }
    return Other;
}

}  // namespace tamsel_proto::search

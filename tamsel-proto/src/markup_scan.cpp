#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tamsel_proto/markup.hpp"
#include "text_class.hpp"

// The scan walks each range once, left to right. Every look-ahead a form needs (the next
// `>`, the next line feed, the closing delimiter of emphasis, …) is answered from a cursor
// that remembers its last answer. The walk visits positions in increasing order across all
// nesting levels (a form's content is walked before the text after the form), so each cursor
// moves forward only and the whole scan stays linear, even on one long line full of
// openers that never close.
//
// An opener whose look-ahead found nothing up to the end of the scanned range can never
// complete a form later in the scan either: from then on the walk steps over that byte as
// over plain text, so a long line of openers that never close costs what plain text costs.
namespace tamsel_proto::markup {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// First position at or after `from` that holds byte `c`, or the text's size. Openers often
// come in dense runs, where a few plain compares beat the set-up of memchr.
std::size_t find_byte(std::string_view t, char c, std::size_t from) {
    std::size_t near = std::min(t.size(), from + 16);
    for (; from < near; ++from)
        if (t[from] == c) return from;
    if (from >= t.size()) return t.size();
    const void* hit = std::memchr(t.data() + from, c, t.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) : t.size();
}

// First position at or after a query that holds byte `c`, or the text's size.
class NextByte {
  public:
    explicit NextByte(char c) : c_(c) {}

    std::size_t at(std::string_view t, std::size_t x) {
        if (x >= from_ && x <= found_) return found_;
        from_ = x;
        found_ = find_byte(t, c_, x);
        return found_;
    }

  private:
    char c_;
    std::size_t from_ = kNone;
    std::size_t found_ = 0;
};

// First "](" at or after a query, or the text's size.
class NextLinkMiddle {
  public:
    std::size_t at(std::string_view t, std::size_t x) {
        if (x >= from_ && x <= found_) return found_;
        from_ = x;
        found_ = t.size();
        for (std::size_t i = x; i + 1 < t.size(); ++i) {
            i = find_byte(t, ']', i);
            if (i + 1 >= t.size()) break;
            if (t[i + 1] == '(') {
                found_ = i;
                break;
            }
        }
        return found_;
    }

  private:
    std::size_t from_ = kNone;
    std::size_t found_ = 0;
};

bool space_before(std::string_view t, std::size_t i) {
    return i > 0 && text::is_space(text::char_before(t, i).cp);
}
bool alnum_before(std::string_view t, std::size_t i) {
    return i > 0 && text::is_alnum(text::char_before(t, i).cp);
}
bool alnum_at(std::string_view t, std::size_t i) {
    return i < t.size() && text::is_alnum(text::char_at(t, i).cp);
}

// One emphasis delimiter: "**", "~~", "*", "_" or "~".
struct Delimiter {
    char c;
    bool dual;
    Mark mark;
};

// Where a run of the delimiter's character can close, given that the search for the closing
// delimiter enters the run at its start. A double delimiter is found at the run's start and
// then every two bytes; only the first occurrence can be preceded by white space. A single
// delimiter followed by its own character never closes, so only a run's last byte can.
std::size_t run_close(std::string_view t, const Delimiter& d, std::size_t rs, std::size_t re) {
    std::size_t len = re - rs;
    if (d.dual) {
        if (len < 2) return kNone;
        if (!space_before(t, rs)) return rs;
        return len >= 4 ? rs + 2 : kNone;
    }
    if (len == 1 && space_before(t, rs)) return kNone;
    return alnum_at(t, re) ? kNone : re - 1;
}

#if defined(__SSE2__)
__m128i load16(std::string_view t, std::size_t p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + p));
}
// The bytes of `v` from `lo` to `lo + span`.
__m128i in_range(__m128i v, char lo, char span) {
    const __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(span)), x);
}
// ASCII white space, and ASCII letters and digits: what the neighbour tests answer at once.
__m128i ascii_space(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, '\t', 4));
}
__m128i ascii_alnum(__m128i v) {
    return _mm_or_si128(in_range(v, '0', 9),
                        in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z' - 'a'));
}
#endif

// The first run of the delimiter's byte that starts at or after `i` (never inside a run) and
// before `limit`, stepping over runs of one or two bytes that their neighbours keep from
// closing: for a double delimiter a single byte, or two after white space; for a single one, a
// single byte after white space, or one or two before a letter or digit. Lines of openers that
// never close are made of such runs.
std::size_t next_run(std::string_view t, const Delimiter& d, std::size_t i, std::size_t limit) {
#if defined(__SSE2__)
    if (i == 0) {
        if (limit > 0 && t[0] == d.c) return 0;
        i = 1;
    }
    const __m128i c = _mm_set1_epi8(d.c);
    for (; i + 16 <= limit && i + 18 <= t.size(); i += 16) {
        const __m128i v = load16(t, i), before = load16(t, i - 1);
        const __m128i after = load16(t, i + 1), after2 = load16(t, i + 2);
        const __m128i starts = _mm_andnot_si128(_mm_cmpeq_epi8(before, c), _mm_cmpeq_epi8(v, c));
        const __m128i second = _mm_cmpeq_epi8(after, c);
        const __m128i lone = _mm_andnot_si128(second, starts);
        const __m128i pair =
            _mm_andnot_si128(_mm_cmpeq_epi8(after2, c), _mm_and_si128(second, starts));
        const __m128i ruled_out =
            d.dual ? _mm_or_si128(lone, _mm_and_si128(pair, ascii_space(before)))
                   : _mm_or_si128(
                         _mm_and_si128(lone, _mm_or_si128(ascii_space(before), ascii_alnum(after))),
                         _mm_and_si128(pair, ascii_alnum(after2)));
        const auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ruled_out, starts)));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    // A run that reaches this far from above was returned or ruled out there.
    for (; i < limit; ++i)
        if (t[i] == d.c && t[i - 1] != d.c) return i;
    return limit;
#else
    return find_byte(t.substr(0, limit), d.c, i);
#endif
}

// End of the run of byte `c` that holds a query position.
class RunEnd {
  public:
    explicit RunEnd(char c) : c_(c) {}

    std::size_t at(std::string_view t, std::size_t x) {
        if (x >= from_ && x < end_) return end_;
        from_ = x;
        end_ = x;
        while (end_ < t.size() && t[end_] == c_) ++end_;
        return end_;
    }

  private:
    char c_;
    std::size_t from_ = kNone;
    std::size_t end_ = 0;
};

// The first closing position among the runs that start at or after a query, for one
// delimiter; queries are never inside a run.
class NextClose {
  public:
    // Runs that start at or past `limit` cannot close inside the scanned range.
    std::size_t at(std::string_view t, const Delimiter& d, std::size_t x, std::size_t limit) {
        if (x >= from_ && x <= run_start_) return close_;
        from_ = x;
        close_ = kNone;
        run_start_ = kNone;
        std::size_t i = x;
        while (i < limit) {
            std::size_t rs = next_run(t, d, i, limit);
            if (rs >= limit) break;
            std::size_t re = rs;
            while (re < t.size() && t[re] == d.c) ++re;
            std::size_t c = run_close(t, d, rs, re);
            if (c != kNone) {
                close_ = c;
                run_start_ = rs;
                break;
            }
            i = re;
        }
        return close_;
    }

  private:
    std::size_t from_ = kNone;
    std::size_t run_start_ = 0;
    std::size_t close_ = kNone;
};

// Where the walk goes on after a form: past it, or into its content and then past it.
struct Found {
    Range outer;
    Range inner;
    bool rescan;
};

bool starts_with(std::string_view t, std::size_t p, std::size_t end, std::string_view s) {
    return end - p >= s.size() && t.compare(p, s.size(), s) == 0;
}

// "http://" or "https://" at `p`: the length of the scheme with its "://", else 0.
std::size_t scheme_at(std::string_view t, std::size_t p, std::size_t end) {
    if (starts_with(t, p, end, "https://")) return 8;
    if (starts_with(t, p, end, "http://")) return 7;
    return 0;
}

// The longest text form of a UUID is the "urn:uuid:" one.
constexpr std::size_t kUuidTextMax = 45;

template <class Id>
std::optional<Id> parse_id(std::string_view s) {
    if (s.size() > kUuidTextMax) return std::nullopt;
    auto r = Id::parse(s);
    if (!r) return std::nullopt;
    return *r;
}

bool has_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        text::Char c = text::char_at(s, i);
        if (text::is_space(c.cp)) return true;
        i += c.len;
    }
    return false;
}

// The bytes that may start a form, each with its bit in a scanner's set of live openers.
constexpr std::string_view kOpenerBytes = "<[`*_~h";
constexpr auto kOpenerBit = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t i = 0; i < kOpenerBytes.size(); ++i)
        table[static_cast<unsigned char>(kOpenerBytes[i])] = static_cast<std::uint8_t>(1u << i);
    return table;
}();
constexpr std::uint8_t kAllOpeners = (1u << kOpenerBytes.size()) - 1;
// The openers other than "h", which the wide step looks for one by one.
constexpr std::size_t kPlainOpeners = kOpenerBytes.size() - 1;

const Delimiter kBold{'*', true, Mark{Mark::Bold{}}};
const Delimiter kStrikeDouble{'~', true, Mark{Mark::Strike{}}};
const Delimiter kItalicStar{'*', false, Mark{Mark::Italic{}}};
const Delimiter kItalicUnderscore{'_', false, Mark{Mark::Italic{}}};
const Delimiter kStrikeSingle{'~', false, Mark{Mark::Strike{}}};

class Scanner {
  public:
    // Look-aheads stop at the end of the scanned range, so that scanning a short stretch of a
    // long text costs the stretch, not the rest of the text.
    Scanner(std::string_view t, std::size_t limit) : t_(t), head_(t.substr(0, limit)) {
#if defined(__SSE2__)
        for (std::size_t i = 0; i < kPlainOpeners; ++i)
            needles_[i] = _mm_set1_epi8(kOpenerBytes[i]);
#endif
    }

    void run(std::size_t start, std::size_t end, std::vector<Span>& out) {
        out_ = &out;
        struct Frame {
            std::size_t p;
            std::size_t end;
        };
        // The walks to resume after the content of a form; most texts nest only a little.
        std::array<Frame, 8> near;
        std::size_t depth = 0;
        std::vector<Frame> deeper;
        Frame f{start, end};
        while (true) {
            while (f.p < f.end) {
                std::size_t p = skip_plain(f.p, f.end);
                if (p >= f.end) break;
                std::optional<Found> found = attempt(p, f.end);
                if (!found) {
                    f.p = p + 1;  // every byte that starts a form is ASCII
                    continue;
                }
                if (found->rescan) {
                    const Frame rest{found->outer.end, f.end};
                    if (depth < near.size())
                        near[depth++] = rest;
                    else
                        deeper.push_back(rest);
                    f = {found->inner.start, found->inner.end};
                } else {
                    f.p = found->outer.end;
                }
            }
            if (!deeper.empty()) {
                f = deeper.back();
                deeper.pop_back();
            } else if (depth > 0) {
                f = near[--depth];
            } else {
                break;
            }
        }
    }

  private:
    // Only ASCII bytes start forms, and an ASCII byte always starts a character, so the
    // walk may step over everything else, sixteen bytes at a time where it can.
    std::size_t skip_plain(std::size_t p, std::size_t end) const {
        // Openers often come in dense runs: the next few bytes are looked at one by one first.
        for (const std::size_t near = std::min(end, p + 4); p < near; ++p)
            if (may_start(p, end)) return p;
#if defined(__SSE2__)
        const __m128i h = _mm_set1_epi8('h'), t = _mm_set1_epi8('t');
        for (; p + 16 <= end; p += 16) {
            const auto* at = reinterpret_cast<const __m128i*>(t_.data() + p);
            const __m128i v = _mm_loadu_si128(at);
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, needles_[0]), _mm_cmpeq_epi8(v, needles_[1])),
                _mm_or_si128(_mm_cmpeq_epi8(v, needles_[2]), _mm_cmpeq_epi8(v, needles_[3])));
            hit = _mm_or_si128(
                hit, _mm_or_si128(_mm_cmpeq_epi8(v, needles_[4]), _mm_cmpeq_epi8(v, needles_[5])));
            // Words are full of "h"; only an "h" before a "t" may start "http".
            __m128i link = _mm_cmpeq_epi8(v, h);
            if (p + 17 <= t_.size()) {
                const __m128i next =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + p + 1));
                link = _mm_and_si128(link, _mm_cmpeq_epi8(next, t));
            }
            hit = _mm_or_si128(hit, link);
            for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
                 mask &= mask - 1) {
                const std::size_t q = p + static_cast<std::size_t>(__builtin_ctz(mask));
                if (may_start(q, end)) return q;
            }
        }
#endif
        for (; p < end; ++p)
            if (may_start(p, end)) return p;
        return end;
    }

    // An opener at `p` that may start a form: one that is still live, and an "h" only as the
    // start of "http://" or "https://". Words with an "h" are common; links are not.
    bool may_start(std::size_t p, std::size_t end) const {
        const char c = t_[p];
        if ((kOpenerBit[static_cast<unsigned char>(c)] & live_) == 0) return false;
        if (c != 'h') return true;
        return end - p >= 7 && t_[p + 1] == 't' && t_[p + 2] == 't' && t_[p + 3] == 'p';
    }

    // No form that starts with `c` can complete from here to the end of the scanned range.
    void retire(char c) {
        live_ &= static_cast<std::uint8_t>(~kOpenerBit[static_cast<unsigned char>(c)]);
#if defined(__SSE2__)
        // A byte that is no opener in its place: what the wide step finds there is turned away.
        for (std::size_t i = 0; i < kPlainOpeners; ++i)
            if (kOpenerBytes[i] == c) needles_[i] = _mm_setzero_si128();
#endif
    }

    // Records a form among the spans.
    template <class M>
    Found found(M&& mark, Range outer, Range inner, bool rescan) {
        // Braces: not every compiler builds an aggregate from parentheses yet.
        out_->push_back(Span{std::forward<M>(mark), outer, inner});
        return {outer, inner, rescan};
    }

    std::optional<Found> attempt(std::size_t p, std::size_t end) {
        switch (t_[p]) {
            case '<':
                return angle(p, end);
            case '[':
                return bracket(p, end);
            case '`':
                return code(p, end);
            case 'h':
                return bare_link(p, end);
            case '*':
                if (doubled(p, end)) {
                    if (auto f = emphasis(kBold, p, end)) return f;
                }
                return emphasis(kItalicStar, p, end);
            case '~':
                if (doubled(p, end)) {
                    if (auto f = emphasis(kStrikeDouble, p, end)) return f;
                }
                return emphasis(kStrikeSingle, p, end);
            case '_':
                return emphasis(kItalicUnderscore, p, end);
            default:
                return std::nullopt;
        }
    }

    // Whether the delimiter at `p` is followed by the same byte, as a double one must be.
    bool doubled(std::size_t p, std::size_t end) const {
        return end - p >= 2 && t_[p + 1] == t_[p];
    }

    std::optional<Found> angle(std::size_t p, std::size_t end) {
        std::size_t g = gt_.at(head_, p);
        if (g >= head_.size()) retire('<');
        if (g >= end || g == p + 1 || line_feed_.at(head_, p) < g) return std::nullopt;
        std::string_view inner = t_.substr(p + 1, g - p - 1);
        Range outer{p, g + 1};
        Range none{g + 1, g + 1};
        if (inner[0] == '@') {
            auto id = parse_id<ids::UserId>(inner.substr(1));
            if (!id) return std::nullopt;
            return found(Mark{Mark::User{*id}}, outer, none, false);
        }
        if (inner.starts_with("!group:")) {
            std::size_t bar = bar_.at(head_, p + 1);
            std::size_t id_start = p + 1 + 7;
            std::size_t id_end = bar < g ? bar : g;
            auto id = parse_id<ids::GroupId>(t_.substr(id_start, id_end - id_start));
            if (!id) return std::nullopt;
            Range label = bar + 1 < g ? Range{bar + 1, g} : none;
            return found(Mark{Mark::Group{*id}}, outer, label, false);
        }
        if (inner[0] == '!') {
            Broadcast to;
            if (inner == "!here") {
                to = Broadcast::Here;
            } else if (inner == "!channel") {
                to = Broadcast::Channel;
            } else if (inner == "!everyone") {
                to = Broadcast::Everyone;
            } else {
                return std::nullopt;
            }
            return found(Mark{Mark::Broadcast{to}}, outer, none, false);
        }
        if (scheme_at(t_, p + 1, g) == 0) return std::nullopt;
        std::size_t bar = bar_.at(head_, p + 1);
        if (bar + 1 < g) {
            return found(Mark{Mark::Link{std::string(t_.substr(p + 1, bar - p - 1))}}, outer,
                         {bar + 1, g}, false);
        }
        return found(Mark{Mark::Link{std::string(inner)}}, outer, {p + 1, g}, false);
    }

    std::optional<Found> bracket(std::size_t p, std::size_t end) {
        std::size_t mid = link_middle_.at(head_, p + 1);
        if (mid >= head_.size()) retire('[');
        if (mid + 2 > end || mid == p + 1) return std::nullopt;
        if (line_feed_.at(head_, p) < mid) return std::nullopt;
        // A later opening bracket meets this "](" or a later one, and no ")" after it.
        std::size_t close = paren_.at(head_, mid + 2);
        if (close >= head_.size()) retire('[');
        if (close >= end) return std::nullopt;
        // Every opening bracket before the same "](" meets the same address; judge it once.
        if (checked_middle_ != mid) {
            checked_middle_ = mid;
            std::string_view url = t_.substr(mid + 2, close - mid - 2);
            url_ok_ = url.size() >= 7 && scheme_at(url, 0, url.size()) != 0 && !has_space(url);
        }
        if (!url_ok_) return std::nullopt;
        return found(Mark{Mark::Link{std::string(t_.substr(mid + 2, close - mid - 2))}},
                     {p, close + 1}, {p + 1, mid}, true);
    }

    std::optional<Found> code(std::size_t p, std::size_t end) {
        std::size_t close = tick_.at(head_, p + 1);
        if (close >= head_.size()) retire('`');
        if (close >= end || close == p + 1 || line_feed_.at(head_, p) < close) return std::nullopt;
        return found(Mark{Mark::Code{}}, {p, close + 1}, {p + 1, close}, false);
    }

    // A bare link that reaches its trimming step is never re-examined: the walk resumes past
    // its stop, so the scan to the stop below costs each byte once.
    std::optional<Found> bare_link(std::size_t p, std::size_t end) {
        if (alnum_before(t_, p)) return std::nullopt;
        std::size_t scheme = scheme_at(t_, p, end);
        if (scheme == 0) return std::nullopt;
        std::size_t host = p + scheme;
        // A second "://" right after the first leaves nothing between them, whatever trimming
        // does later (it stops at a slash).
        if (starts_with(t_, host, end, "://")) return std::nullopt;
        std::size_t e = host;
        std::size_t opens = 0, closes = 0;
        while (e < end) {
#if defined(__SSE2__)
            // ASCII other than white space and angle brackets goes sixteen bytes at a time.
            while (e + 16 <= end) {
                const __m128i v = load16(t_, e);
                const __m128i stops =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                 _mm_or_si128(ascii_space(v), v));
                const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
                const unsigned plain = stop != 0 ? (1u << __builtin_ctz(stop)) - 1 : 0xFFFFu;
                const auto count = [&](char c) {
                    const auto hits = static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
                    return static_cast<std::size_t>(__builtin_popcount(hits & plain));
                };
                opens += count('(');
                closes += count(')');
                if (stop != 0) {
                    e += static_cast<std::size_t>(__builtin_ctz(stop));
                    break;
                }
                e += 16;
            }
            if (e >= end) break;
#endif
            char b = t_[e];
            if (b == '<' || b == '>') break;
            text::Char c = text::char_at(t_, e);
            if (text::is_space(c.cp)) break;
            opens += b == '(';
            closes += b == ')';
            e += c.len;
        }
        if (e > end) e = end;
        while (e > host) {
            char last = t_[e - 1];
            if (last == ')' && opens < closes) {
                --closes;
            } else if (last == '\0' || !std::strchr(".,;:!?'\"", last)) {
                break;
            }
            --e;
        }
        if (e == host) return std::nullopt;
        return found(Mark{Mark::Link{std::string(t_.substr(p, e - p))}}, {p, e}, {p, e}, false);
    }

    std::optional<Found> emphasis(const Delimiter& d, std::size_t p, std::size_t end) {
        std::size_t n = d.dual ? 2 : 1;
        if (end - p < n || (d.dual && t_[p + 1] != d.c)) return std::nullopt;
        std::size_t q = p + n;
        if (q >= t_.size() || text::is_space(text::char_at(t_, q).cp)) return std::nullopt;
        if (!d.dual && alnum_before(t_, p)) return std::nullopt;

        // The search for the closer starts inside the run that holds `p`: the candidate at `q`
        // closes nothing, so only a later one in the same run can close.
        RunEnd& runs = d.c == '*' ? star_run_ : d.c == '_' ? underscore_run_ : tilde_run_;
        std::size_t re = q < t_.size() && t_[q] == d.c ? runs.at(t_, q) : q;
        std::size_t close = kNone;
        if (d.dual) {
            if (q + 4 <= re) close = q + 2;
        } else if (re - 1 > q && !alnum_at(t_, re)) {
            close = re - 1;
        }
        if (close == kNone) {
            close = next_close(d).at(t_, d, re, head_.size());
            if (close == kNone) no_closer(d, p, re);
        }
        if (close == kNone || close + n > end || line_feed_.at(head_, p) < close)
            return std::nullopt;
        return found(d.mark, {p, close + n}, {q, close}, true);
    }

    // No run of the delimiter's byte that starts at or after `re`, the end of the run that
    // holds the opener at `p`, can close it. Once the byte's other delimiter has no closer from
    // there either, no later opener of the byte completes: one in a later run closes in its own
    // run only where that run could close (which the cursors found none could), and the rest
    // of this run is too short to hold a closer when at most two bytes of it follow `p`.
    void no_closer(const Delimiter& d, std::size_t p, std::size_t re) {
        if (re - p > 3) return;
        if (d.c == '_') return retire('_');
        const Delimiter& other =
            d.c == '*' ? (d.dual ? kItalicStar : kBold) : (d.dual ? kStrikeSingle : kStrikeDouble);
        if (next_close(other).at(t_, other, re, head_.size()) == kNone) retire(d.c);
    }

    NextClose& next_close(const Delimiter& d) {
        if (d.c == '*') return d.dual ? bold_close_ : italic_star_close_;
        if (d.c == '_') return italic_underscore_close_;
        return d.dual ? strike_double_close_ : strike_single_close_;
    }

    std::string_view t_;
    std::string_view head_;
    std::vector<Span>* out_ = nullptr;
    NextByte gt_{'>'};
    NextByte line_feed_{'\n'};
    NextByte bar_{'|'};
    NextByte tick_{'`'};
    NextByte paren_{')'};
    NextLinkMiddle link_middle_;
    std::size_t checked_middle_ = kNone;
    bool url_ok_ = false;
    RunEnd star_run_{'*'};
    RunEnd underscore_run_{'_'};
    RunEnd tilde_run_{'~'};
    NextClose bold_close_;
    NextClose strike_double_close_;
    NextClose italic_star_close_;
    NextClose italic_underscore_close_;
    NextClose strike_single_close_;
    std::uint8_t live_ = kAllOpeners;
#if defined(__SSE2__)
    __m128i needles_[kPlainOpeners];
#endif
};

}  // namespace

void scan(std::string_view text, std::size_t start, std::size_t end, std::vector<Span>& out) {
    if (end > text.size()) end = text.size();
    if (start >= end) return;
    Scanner(text, end).run(start, end, out);
}

}  // namespace tamsel_proto::markup

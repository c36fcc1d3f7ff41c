#include <algorithm>
#include <array>
#include <cstring>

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
            std::size_t rs = find_byte(t.substr(0, limit), d.c, i);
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

struct Found {
    Mark mark;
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

constexpr auto kOpeners = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("<[`h*_~")) table[c] = true;
    return table;
}();

const Delimiter kBold{'*', true, Mark{Mark::Bold{}}};
const Delimiter kStrikeDouble{'~', true, Mark{Mark::Strike{}}};
const Delimiter kItalicStar{'*', false, Mark{Mark::Italic{}}};
const Delimiter kItalicUnderscore{'_', false, Mark{Mark::Italic{}}};
const Delimiter kStrikeSingle{'~', false, Mark{Mark::Strike{}}};

class Scanner {
  public:
    // Look-aheads stop at the end of the scanned range, so that scanning a short stretch of a
    // long text costs the stretch, not the rest of the text.
    Scanner(std::string_view t, std::size_t limit) : t_(t), head_(t.substr(0, limit)) {}

    void run(std::size_t start, std::size_t end, std::vector<Span>& out) {
        struct Frame {
            std::size_t p;
            std::size_t end;
        };
        std::vector<Frame> pending;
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
                out.push_back(Span{std::move(found->mark), found->outer, found->inner});
                if (found->rescan) {
                    pending.push_back({found->outer.end, f.end});
                    f = {found->inner.start, found->inner.end};
                } else {
                    f.p = found->outer.end;
                }
            }
            if (pending.empty()) break;
            f = pending.back();
            pending.pop_back();
        }
    }

  private:
    // Only ASCII bytes start forms, and an ASCII byte always starts a character, so the
    // walk may step over everything else, sixteen bytes at a time where it can.
    std::size_t skip_plain(std::size_t p, std::size_t end) const {
        // Openers often come in dense runs: the next few bytes are looked at one by one first.
        for (const std::size_t near = std::min(end, p + 4); p < near; ++p)
            if (kOpeners[static_cast<unsigned char>(t_[p])] && may_start(p, end)) return p;
#if defined(__SSE2__)
        const __m128i lt = _mm_set1_epi8('<'), bracket = _mm_set1_epi8('['),
                      tick = _mm_set1_epi8('`'), h = _mm_set1_epi8('h'), star = _mm_set1_epi8('*'),
                      underscore = _mm_set1_epi8('_'), tilde = _mm_set1_epi8('~');
        for (; p + 16 <= end; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t_.data() + p));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, bracket)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, tick), _mm_cmpeq_epi8(v, h))),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, underscore)),
                             _mm_cmpeq_epi8(v, tilde)));
            for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
                 mask &= mask - 1) {
                const std::size_t q = p + static_cast<std::size_t>(__builtin_ctz(mask));
                if (may_start(q, end)) return q;
            }
        }
#endif
        for (; p < end; ++p)
            if (kOpeners[static_cast<unsigned char>(t_[p])] && may_start(p, end)) return p;
        return end;
    }

    // An opener at `p` that may start a form: any but an "h", which starts one only as the
    // start of "http://" or "https://". Words with an "h" are common; links are not.
    bool may_start(std::size_t p, std::size_t end) const {
        if (t_[p] != 'h') return true;
        return end - p >= 7 && t_[p + 1] == 't' && t_[p + 2] == 't' && t_[p + 3] == 'p';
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
        if (g >= end || g == p + 1 || line_feed_.at(head_, p) < g) return std::nullopt;
        std::string_view inner = t_.substr(p + 1, g - p - 1);
        Range outer{p, g + 1};
        Range none{g + 1, g + 1};
        if (inner[0] == '@') {
            auto id = parse_id<ids::UserId>(inner.substr(1));
            if (!id) return std::nullopt;
            return Found{Mark{Mark::User{*id}}, outer, none, false};
        }
        if (inner.starts_with("!group:")) {
            std::size_t bar = bar_.at(head_, p + 1);
            std::size_t id_start = p + 1 + 7;
            std::size_t id_end = bar < g ? bar : g;
            auto id = parse_id<ids::GroupId>(t_.substr(id_start, id_end - id_start));
            if (!id) return std::nullopt;
            Range label = bar + 1 < g ? Range{bar + 1, g} : none;
            return Found{Mark{Mark::Group{*id}}, outer, label, false};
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
            return Found{Mark{Mark::Broadcast{to}}, outer, none, false};
        }
        if (scheme_at(t_, p + 1, g) == 0) return std::nullopt;
        std::size_t bar = bar_.at(head_, p + 1);
        if (bar + 1 < g) {
            return Found{Mark{Mark::Link{std::string(t_.substr(p + 1, bar - p - 1))}},
                         outer,
                         {bar + 1, g},
                         false};
        }
        return Found{Mark{Mark::Link{std::string(inner)}}, outer, {p + 1, g}, false};
    }

    std::optional<Found> bracket(std::size_t p, std::size_t end) {
        std::size_t mid = link_middle_.at(head_, p + 1);
        if (mid + 2 > end || mid == p + 1) return std::nullopt;
        if (line_feed_.at(head_, p) < mid) return std::nullopt;
        std::size_t close = paren_.at(head_, mid + 2);
        if (close >= end) return std::nullopt;
        // Every opening bracket before the same "](" meets the same address; judge it once.
        if (checked_middle_ != mid) {
            checked_middle_ = mid;
            std::string_view url = t_.substr(mid + 2, close - mid - 2);
            url_ok_ = url.size() >= 7 && scheme_at(url, 0, url.size()) != 0 && !has_space(url);
        }
        if (!url_ok_) return std::nullopt;
        return Found{Mark{Mark::Link{std::string(t_.substr(mid + 2, close - mid - 2))}},
                     {p, close + 1},
                     {p + 1, mid},
                     true};
    }

    std::optional<Found> code(std::size_t p, std::size_t end) {
        std::size_t close = tick_.at(head_, p + 1);
        if (close >= end || close == p + 1 || line_feed_.at(head_, p) < close) return std::nullopt;
        return Found{Mark{Mark::Code{}}, {p, close + 1}, {p + 1, close}, false};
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
        return Found{Mark{Mark::Link{std::string(t_.substr(p, e - p))}}, {p, e}, {p, e}, false};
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
        if (close == kNone) close = next_close(d).at(t_, d, re, head_.size());
        if (close == kNone || close + n > end || line_feed_.at(head_, p) < close)
            return std::nullopt;
        return Found{d.mark, {p, close + n}, {q, close}, true};
    }

    NextClose& next_close(const Delimiter& d) {
        if (d.c == '*') return d.dual ? bold_close_ : italic_star_close_;
        if (d.c == '_') return italic_underscore_close_;
        return d.dual ? strike_double_close_ : strike_single_close_;
    }

    std::string_view t_;
    std::string_view head_;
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
};

}  // namespace

void scan(std::string_view text, std::size_t start, std::size_t end, std::vector<Span>& out) {
    if (end > text.size()) end = text.size();
    if (start >= end) return;
    Scanner(text, end).run(start, end, out);
}

}  // namespace tamsel_proto::markup

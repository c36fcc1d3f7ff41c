#include "tamsel_proto/markup.hpp"

namespace tamsel_proto::markup {
namespace {

// Builds runs in one sweep over the spans. Spans come in pre-order and are nested or
// disjoint, so the spans whose shown part covers a position form a stack of ancestors.
class RunBuilder {
  public:
    RunBuilder(std::string_view t, const std::vector<Span>& spans) : t_(t), spans_(spans) {}

    std::vector<Run> build() {
        for (std::size_t k = 0; k < spans_.size(); ++k) {
            const Span& s = spans_[k];
            while (!open_.empty() && spans_[open_.back()].outer.end <= s.outer.start) pop();
            shown(pos_, s.outer.start);
            if (s.inner.empty()) {
                runs_.push_back(Run{{}, {s.mark}});
                pos_ = s.outer.end;
            } else {
                open_.push_back(k);
                pos_ = s.inner.start;
            }
        }
        while (!open_.empty()) pop();
        shown(pos_, t_.size());
        return std::move(runs_);
    }

  private:
    void pop() {
        const Span& s = spans_[open_.back()];
        shown(pos_, s.inner.end);
        pos_ = s.outer.end;
        open_.pop_back();
        if (same_ > open_.size()) same_ = open_.size();
    }

    // Text from `a` to `b` shown under the open spans' marks. It joins the last run when that
    // run carries equal marks; the bottom `same_` entries of the stack are the very spans of
    // that run, so only the entries pushed since need comparing.
    void shown(std::size_t a, std::size_t b) {
        if (a >= b) return;
        std::string_view piece = t_.substr(a, b - a);
        if (!runs_.empty() && !runs_.back().text.empty() && equal_marks(runs_.back().marks)) {
            runs_.back().text.append(piece);
        } else {
            Run run{std::string(piece), {}};
            run.marks.reserve(open_.size());
            for (std::size_t k : open_) run.marks.push_back(spans_[k].mark);
            runs_.push_back(std::move(run));
        }
        same_ = open_.size();
    }

    bool equal_marks(const std::vector<Mark>& marks) const {
        if (marks.size() != open_.size()) return false;
        for (std::size_t i = same_; i < open_.size(); ++i)
            if (!(marks[i] == spans_[open_[i]].mark)) return false;
        return true;
    }

    std::string_view t_;
    const std::vector<Span>& spans_;
    std::vector<Run> runs_;
    std::vector<std::size_t> open_;
    std::size_t pos_ = 0;
    std::size_t same_ = 0;
};

}  // namespace

std::vector<Run> flatten(std::string_view text) {
    std::vector<Span> spans;
    scan(text, 0, text.size(), spans);
    return RunBuilder(text, spans).build();
}

std::string plain_inline(std::string_view stretch, const NameOf& name_of) {
    std::string out;
    for (const Run& run : flatten(stretch)) {
        if (!run.text.empty() || run.marks.empty()) {
            out += run.text;
            continue;
        }
        const Mark& mark = run.marks.front();
        if (const auto* user = std::get_if<Mark::User>(&mark.value)) {
            std::optional<std::string> name = name_of ? name_of(user->id) : std::nullopt;
            out += name ? "@" + *name : std::string("@someone");
        } else if (const auto* b = std::get_if<Mark::Broadcast>(&mark.value)) {
            switch (b->to) {
                case Broadcast::Here:
                    out += "@here";
                    break;
                case Broadcast::Channel:
                    out += "@channel";
                    break;
                case Broadcast::Everyone:
                    out += "@everyone";
                    break;
            }
        }
    }
    return out;
}

}  // namespace tamsel_proto::markup

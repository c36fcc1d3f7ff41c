/*
 * Turns the typing notices the Store keeps for a channel into one line of text and draws it.
 * typing_line() filters and words the notices and reports when the result next changes by itself.
 * TypingLine::refresh() reads that through a callback, repaints on a difference and arms a timer
 * that calls refresh() again. Someone outside has to call refresh() when a notice arrives, since
 * the timer stops while the line is empty.
 */
#include "ui/conversation/typing_line.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFontMetrics>
#include <QPainter>

#include "app/theme.hpp"
#include "ui/markup/elements.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::timeline {
namespace {

constexpr int kPadding = 20;

// Compares single bytes with ASCII blanks only, so the bytes of a multi-byte UTF-8 letter never
// match and a name is not cut inside a letter.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

QFont line_font() {
    return theme::pixel_font(markup::sans_family(), 12);
}

// Names come from other people: drawn on one line, their control characters as spaces.
QString one_line(QString text) {
    for (auto& c : text)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    return text;
}

}  // namespace

// Leading blanks are skipped: "  Ana Maria" gives "Ana", while a name of three blanks comes back
// as it is.
std::string first_name(const std::string& name) {
    const auto begin = std::find_if_not(name.begin(), name.end(), space);
    if (begin == name.end()) return name;
    return std::string(begin, std::find_if(begin, name.end(), space));
}

Typing typing_line(const tamsel_core::store::Store& store,
                   const tamsel_proto::ids::ChannelId& channel, TypingInstant now) {
    Typing line;
    const auto found = store.typing.find(channel);
    if (found == store.typing.end()) return line;
    const auto me = store.me_id();
    std::vector<std::string> names;
    for (const auto& typist : found->second) {
        // Without a known own id nobody is left out here.
        if (me && typist.user == *me) continue;
        // A notice from the future counts as just arrived.
        const auto age = now > typist.at ? now - typist.at : TypingInstant::duration::zero();
        if (age >= kTypingShows) continue;
        const auto user = store.users.find(typist.user);
        if (user == store.users.end()) continue;
        // A name's own direction controls stay inside it and cannot turn the words after it.
        names.push_back(markup::isolate_run(QString::fromStdString(first_name(user->second.name)))
                            .toStdString());
        // The earliest end wins: notices that arrived at 0 s and 1 s end at 6 s and 7 s, so the
        // line changes at 6 s.
        const auto ends = typist.at + kTypingShows;
        if (!line.changes_at || ends < *line.changes_at) line.changes_at = ends;
    }
    switch (names.size()) {
        case 0:
            break;
        case 1:
            line.text = names[0] + " is typing";
            break;
        case 2:
            line.text = names[0] + " and " + names[1] + " are typing";
            break;
        default:
            line.text = "Several people are typing";
            break;
    }
    return line;
}

TypingLine::TypingLine(std::function<Typing(TypingInstant)> read, TypingClock clock,
                       QWidget* parent)
    : QWidget(parent), read_(std::move(read)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("typing-line"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each run of the timer ends in refresh(), which decides whether another one is needed.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TypingLine::refresh);
}

void TypingLine::refresh() {
    const auto now = clock_.now();
    const Typing line = read_ ? read_(now) : Typing{};
    const QString text = QString::fromStdString(line.text);
    if (text != text_) {
        text_ = text;
        update();
    }
    if (!text_.isEmpty() && line.changes_at) {
        // A timer that runs out a little early finds the line unchanged and waits again.
        const double clock_ms =
            std::chrono::duration<double, std::milli>(*line.changes_at - now).count();
        // Converts clock time to real time: 3000 ms left on a clock with rate 10 is a 300 ms wait.
        // A rate of zero or less counts as 1.
        const double real_ms = clock_ms / (clock_.rate > 0 ? clock_.rate : 1.0);
        // Rounded up, with at least 1 ms, so that a remaining fraction does not become a zero
        // wait; the upper bound keeps the value within int.
        timer_.start(static_cast<int>(std::clamp(std::ceil(real_ms), 1.0, 60'000.0)));
    } else {
        timer_.stop();
    }
    // Sent on each refresh, also when the text stayed the same.
    Q_EMIT refreshed();
}

QSize TypingLine::sizeHint() const {
    return {2 * kPadding, kTypingLineHeight};
}

QSize TypingLine::minimumSizeHint() const {
    return sizeHint();
}

void TypingLine::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter p(this);
    const auto& pal = theme::tokens().palette();
    const QFont font = line_font();
    p.setFont(font);
    p.setPen(pal.text_muted.color());
    const QRect box = rect().adjusted(kPadding, 0, -kPadding, 0);
    // Control characters are replaced before measuring, so the width is taken from what is drawn;
    // text_ keeps the original.
    const QString shown =
        QFontMetrics(font).elidedText(one_line(text_), Qt::ElideRight, box.width());
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace tamsel::ui::timeline

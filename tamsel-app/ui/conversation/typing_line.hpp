#pragma once

// The one line under the timeline that tells who else is typing in the conversation. The
// engine keeps every notice with its arrival and never ages one out, so the line does: a
// notice counts for 6 s, and while the line shows a name one single-shot timer is armed for
// the moment the earliest shown notice ages out, so that a quiet channel does not keep
// "Ana is typing" for good.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"

namespace tamsel::ui::timeline {

using TypingInstant = std::chrono::steady_clock::time_point;

// How long after its arrival a notice still shows: up to 5 whole seconds.
inline constexpr std::chrono::seconds kTypingShows{6};
inline constexpr int kTypingLineHeight = 20;

struct Typing {
    std::string text;
    // When the line next changes by itself: the earliest moment a shown name ages out.
    std::optional<TypingInstant> changes_at;

    bool operator==(const Typing&) const = default;
};

// The first whitespace-separated word of a display name; the whole name when it has none.
std::string first_name(const std::string& name);

// The line for the channel at `now`: the own notices and those of people the directory does
// not know are left out. Read under the store's read lock.
Typing typing_line(const tamsel_core::store::Store& store,
                   const tamsel_proto::ids::ChannelId& channel, TypingInstant now);

// The time the line ages notices by: the engine's monotonic clock. Tests run it faster than
// real time; `rate` says how many of its milliseconds pass in one real one.
struct TypingClock {
    std::function<TypingInstant()> now = [] { return std::chrono::steady_clock::now(); };
    double rate = 1.0;
};

class TypingLine final : public QWidget {
    Q_OBJECT
  public:
    // `read` copies the line out of the Store at the given instant.
    TypingLine(std::function<Typing(TypingInstant)> read, TypingClock clock,
               QWidget* parent = nullptr);

    // Reads the line again, repaints when it changed and arms the timer for its next change.
    void refresh();
    const QString& text() const { return text_; }
    // Whether the timer for the next change is armed.
    bool waiting() const { return timer_.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // The line was read again (after a change or when its timer ran out).
    void refreshed();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<Typing(TypingInstant)> read_;
    TypingClock clock_;
    QTimer timer_;
    QString text_;
};

}  // namespace tamsel::ui::timeline

#pragma once

// The command bar: the jump-to overlay of the main window. A query field over the grouped
// rows of its model and a footer of key hints. It paints no background of its own: it sits in
// the overlay frame, which fills it with `surface`. Keys reach it before the field sees them;
// the mouse selects by hovering and chooses by clicking. What it asks of the window leaves it
// as overlay events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "session/views.hpp"
#include "ui/command_bar/model.hpp"
#include "ui/hit/hit.hpp"

class QFont;
class QLineEdit;
class QTextLayout;

namespace tamsel::ui {
class KeyMap;
namespace rows {
class RowList;
}
}  // namespace tamsel::ui

namespace tamsel::ui::command_bar {

inline constexpr double kInputHeight = 52;
inline constexpr double kFooterHeight = 36;
inline constexpr int kListPadding = 6;
inline constexpr int kListMaxHeight = 420;
inline constexpr int kTitleHeight = 26;
inline constexpr int kRowHeight = 36;
inline constexpr int kEmptyHeight = 66;
inline constexpr int kWidth = 600;
inline constexpr std::chrono::milliseconds kSearchDelay{180};

// What the bar asks of the engine, so that tests can answer it themselves. `done` runs on the
// UI thread, and never once `context` is gone.
struct Services {
    using Messages = std::optional<std::vector<model::Message>>;
    using Channels = std::optional<std::vector<model::Channel>>;
    // The best four message hits for a query; none when the search failed.
    std::function<void(QObject* context, std::string query, std::function<void(Messages)> done)>
        search;
    // The workspace's channels; none when the load failed.
    std::function<void(QObject* context, std::function<void(Channels)> done)> browse;
    // A copy of what the bar reads of the Store.
    std::function<Snapshot()> snapshot;
    std::chrono::milliseconds delay = kSearchDelay;
};

// The engine's: Client::search and Client::browse_channels on its runtime, the snapshot under
// a short read guard.
Services engine_services(const tamsel_core::client::Client& client);

class CommandBar : public QWidget {
    Q_OBJECT
  public:
    // `keys`, when given, runs the bar's group actions while it lives.
    CommandBar(Services services, std::optional<ids::ChannelId> current,
               std::vector<ids::ChannelId> recent, session::Sink<overlay::OverlayEvent> events,
               KeyMap* keys = nullptr, QWidget* parent = nullptr);
    ~CommandBar() override;

    const Model& model() const { return model_; }
    QLineEdit* input() const { return input_; }
    rows::RowList* list() const { return list_; }
    // The rows' targets ("cmd-row3"), in the list viewport's coordinates.
    const hit::Registry& targets() const { return targets_; }
    // Whether a message search waits for the typing to pause.
    bool search_waiting() const { return timer_.isActive(); }

    void step(int delta);
    void jump_group(bool forward);
    void activate();

    QSize sizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    class Lines;
    struct Line {
        enum class Type : std::uint8_t { Title, Item, Empty };
        Type type = Type::Item;
        std::size_t group = 0;
        std::size_t row = 0;  // the flat row index of an item
    };

    void on_text(const QString& text);
    void start_search();
    void load_joinable();
    // Lays the lines out anew; `top` scrolls to the start, else the selection is brought
    // into view.
    void refresh(bool top);
    void reveal_selection();
    void place_children();
    void place_targets();
    bool on_key(QKeyEvent& event);
    bool on_mouse(QEvent& event);
    void choose(std::size_t row);
    void paint_line(std::size_t index, QPainter& painter, const QRect& rect) const;
    void paint_row(const Row& row, bool selected, QPainter& painter, const QRect& rect) const;
    void paint_footer(QPainter& painter, const QRectF& rect) const;
    // A row's label shaped on one line `width` wide with its matches in bold, laid out once
    // for each label, matches and width.
    const QTextLayout& label_layout(const Row& row, double width) const;
    // The field's and the rows' own fill, from the palette.
    void fill_opaque();
    // A row's detail as Qt text and its advance in the detail font, measured once.
    const std::pair<QString, double>& detail_of(const std::string& detail, const QFont& font) const;

    Services services_;
    session::Sink<overlay::OverlayEvent> events_;
    Model model_;
    std::vector<Line> lines_;
    std::unique_ptr<Lines> line_model_;
    QLineEdit* input_ = nullptr;
    rows::RowList* list_ = nullptr;
    hit::Registry targets_;
    hit::Clicks clicks_;
    QTimer timer_;
    std::string waiting_;  // the query the timer will search for
    // One more with every search started or dropped: an answer to an older one is not used.
    std::uint64_t search_generation_ = 0;
    // The same people and conversations come back with nearly every keystroke.
    mutable std::unordered_map<std::string, std::pair<QString, double>> details_;
    mutable std::unordered_map<std::string, std::unique_ptr<QTextLayout>> layouts_;
    int list_height_ = 0;
    bool placing_ = false;
};

// The bar as the session's overlay view.
std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events, KeyMap* keys);

}  // namespace tamsel::ui::command_bar

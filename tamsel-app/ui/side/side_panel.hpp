#pragma once

// What the side panels beside a conversation (the details and the thread) share: the 52 px
// header with its title, subtitle, close button and, on a page of its own, a back button; the
// list of items on the panel's background, measured and painted through the panel; the pointer
// over that list's targets; and the handle the session holds the panel by.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QPointer>
#include <QString>

#include "tamsel_proto/ids.hpp"

#include "ui/hit/hit.hpp"
#include "ui/rows/list_parts.hpp"
#include "ui/rows/row_list.hpp"

class QPainter;
class QWidget;

namespace tamsel::ui::side {

inline constexpr int kHeaderHeight = 52;

struct Header {
    QString title;
    QString subtitle;
    QString close_id;
    QString back_id;  // empty: no back button
};

// The header's targets over a panel `width` wide: the close button, and the back button where
// the header has one.
void header_targets(const Header& header, double width, std::function<void()> close,
                    std::function<void()> back, hit::Registry& out);
// Paints the header over a panel `width` wide, below it a rule; the button `hovered` names is
// drawn hovered.
void paint_header(QPainter& p, double width, const Header& header, const QString& hovered);

// A row model over a panel's items: their count and keys, each measured and painted by the
// panel's functions.
template <class Item>
class ItemRows final : public rows::RowModel {
  public:
    using Measure = std::function<int(const Item&, int width)>;
    using Paint = std::function<void(const Item&, int index, QPainter&, const QRect&)>;
    ItemRows(const std::vector<Item>& items, Measure measure, Paint paint)
        : items_(items), measure_(std::move(measure)), paint_(std::move(paint)) {}
    int row_count() const override { return static_cast<int>(items_.size()); }
    rows::RowKey row_key(int index) const override { return at(index).key; }
    int measure(int index, int width) const override { return measure_(at(index), width); }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        paint_(at(index), index, painter, rect);
    }

  private:
    const Item& at(int index) const { return items_[static_cast<std::size_t>(index)]; }

    const std::vector<Item>& items_;
    Measure measure_;
    Paint paint_;
};

// The panel's list: top-aligned on the panel's background, the pointer tracked over its rows.
rows::RowList* panel_list(rows::RowModel& model, QWidget* parent, const QString& name);

// Where the pointer is over the panel: the target and row under it, and the point.
struct Hover {
    QString id;
    int row = -1;
    std::optional<QPointF> at;

    // Takes the pointer's news (null: it left); true when the target or the row changed.
    bool take(const rows::Hover* hover);
};

// The pointer over the list's targets, every one of them with its tooltip: `hover` follows it,
// and `changed` hears when its target or row changed. The owner keeps the pointer in a member
// declared after `hover` and whatever `changed` touches.
std::unique_ptr<rows::ListPointer> panel_pointer(rows::RowList& list, const hit::Registry& targets,
                                                 Hover& hover, std::function<void()> changed);

// The panel as the session holds it, through the session's `Interface`. The window that shows
// the widget may delete it first; the handle then does nothing.
template <class Interface, class Panel>
class PanelHandle : public Interface {
  public:
    explicit PanelHandle(Panel* panel) : panel_(panel), channel_(panel->channel()) {}
    ~PanelHandle() override { delete panel_.data(); }
    PanelHandle(const PanelHandle&) = delete;
    PanelHandle& operator=(const PanelHandle&) = delete;

    QWidget* widget() override { return panel_; }
    const tamsel_proto::ids::ChannelId& channel() const override { return channel_; }
    Panel* panel() const { return panel_; }

  protected:
    // Runs `act` on the panel while it is there.
    template <class Act>
    void with(Act act) const {
        if (panel_) act(*panel_);
    }

  private:
    QPointer<Panel> panel_;
    tamsel_proto::ids::ChannelId channel_;
};

}  // namespace tamsel::ui::side

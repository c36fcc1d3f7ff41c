#pragma once

// The bookmark shelf under the conversation header: the pinned count and the channel's
// bookmarks as chips, then a button to add a bookmark. It is hidden while the channel has
// neither pins nor bookmarks. A chip's click opens its link through the program's link
// handling (message links navigate, web links go to the browser, anything else is ignored);
// a right-button press edits the bookmark.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/hit/surface.hpp"

namespace tamsel::ui::conversation_header {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

inline constexpr int kShelfHeight = 36;
inline constexpr double kChipMaxWidth = 220;

struct ShelfModel {
    bool present = false;
    std::uint32_t pins = 0;
    std::vector<model::Bookmark> bookmarks;

    friend bool operator==(const ShelfModel&, const ShelfModel&) = default;
};

// Read under the store's read lock.
ShelfModel shelf_model(const tamsel_core::store::Store& store, const ids::ChannelId& channel);

// "1 pinned", "{} pinned".
std::string pins_text(std::uint32_t pins);

class ShelfWidget final : public QWidget {
    Q_OBJECT
  public:
    using Opener = std::function<void(std::string_view url)>;

    // Without a client the shelf shows what `set_model` gives it. Links go to `open`, by
    // default the program's link handling.
    ShelfWidget(const tamsel_core::client::Client* client, ids::ChannelId channel,
                session::Sink<session::ConversationEvent> events, QWidget* parent = nullptr,
                Opener open = {});

    // Copies the channel's pins and bookmarks; shows, hides or repaints the shelf.
    void refresh();
    void set_model(ShelfModel model);
    const ShelfModel& model() const { return model_; }

    // "shelf", "shelf-pins", "bookmark-" + id and "shelf-add"; chips scrolled out of the strip
    // have no target.
    const hit::Registry& targets() const { return targets_; }
    // Activates the element as a left click would; false when it is not there.
    bool click(const QString& id);
    // As a right-button press on the element.
    bool right_press(const QString& id);
    // The title as drawn on the chip (elided to fit).
    QString drawn_title(const ids::BookmarkId& id) const;

    // The strip's horizontal scroll, 0 at its start.
    double scroll() const { return scroll_; }
    void scroll_by(double dx);
    double scroll_limit() const;

    QSize sizeHint() const override { return {640, kShelfHeight}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    struct Chip {
        QString id;
        QRectF rect;  // in strip content coordinates (before scrolling)
        QString title;
        std::size_t bookmark = 0;
    };
    void lay_out();

    const tamsel_core::client::Client* client_;
    ids::ChannelId channel_;
    session::Sink<session::ConversationEvent> events_;
    Opener open_;
    ShelfModel model_;
    bool laid_out_ = false;
    QRectF strip_;
    QRectF add_;
    std::optional<QRectF> pins_chip_;
    std::optional<QRectF> divider_;
    std::vector<Chip> chips_;
    double content_width_ = 0;
    double scroll_ = 0;
    hit::Registry targets_;
    std::unique_ptr<hit::Surface> surface_;
};

// The shelf of a conversation, filled from the store; hidden while it has nothing to show.
ShelfWidget* make_shelf(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                        session::Sink<session::ConversationEvent> events, QWidget* parent);

}  // namespace tamsel::ui::conversation_header

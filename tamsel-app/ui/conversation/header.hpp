#pragma once

// The conversation's header bar: a leading mark and the conversation's name over its topic (or,
// for a direct conversation, the other person's status, local time and notification pause),
// then the members, huddle and search buttons. The bar paints a copy of what it shows, taken
// under a short store read when it is told of a change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/clock/zone.hpp"
#include "ui/hit/surface.hpp"

namespace tamsel::ui::conversation_header {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

inline constexpr int kHeaderHeight = 52;

struct HeaderModel {
    enum class Mark : std::uint8_t { None, Hash, Lock, Users, Avatar };
    Mark mark = Mark::None;
    // For Mark::Avatar: whose, and their record when the directory knows them.
    std::optional<ids::UserId> avatar_id;
    std::optional<model::User> avatar_user;
    std::string title;
    std::string subtitle;                  // empty: a single line
    std::optional<std::uint32_t> members;  // none: no members button
    bool live = false;
    bool joined = false;
    std::size_t participants = 0;

    friend bool operator==(const HeaderModel&, const HeaderModel&) = default;
};

// What the header shows at `now` (epoch ms): of the channel in the store, else of `outside`,
// the record of a channel the person is not in. Read under the store's read lock.
HeaderModel header_model(const tamsel_core::store::Store& store, const ids::ChannelId& channel,
                         std::int64_t now, const clock::Zone& local = clock::Zone::system(),
                         const model::Channel* outside = nullptr);

// The status line of a direct conversation with this person: status or handle, local time when
// their offset differs from ours, and the notification pause, joined by " · ".
std::string status_line(const model::User& user, std::int64_t now, const clock::Zone& local);

class HeaderWidget final : public QWidget {
    Q_OBJECT
  public:
    // Without a client the header shows what `set_model` gives it.
    HeaderWidget(const tamsel_core::client::Client* client, ids::ChannelId channel,
                 session::Sink<session::ConversationEvent> events, QWidget* parent = nullptr);

    // Copies the channel, its people and its huddle from the store and repaints when they
    // changed.
    void refresh();
    void set_model(HeaderModel model);
    // The channel's record from the channel list, shown while the store does not hold it.
    void set_outside(std::optional<model::Channel> channel);
    const HeaderModel& model() const { return model_; }

    // "conversation-title", "members", "huddle" and "search-here".
    const hit::Registry& targets() const { return targets_; }
    // Activates the element as a click would; false when it is not there.
    bool click(const QString& id);

    QSize sizeHint() const override { return {640, kHeaderHeight}; }
    // The huddle button's words as drawn: elided, or none, when the header is narrow.
    QString huddle_label(bool strong) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Layout {
        QRectF title_block, mark, title, subtitle, members, huddle, search;
        // The width the huddle button's label may take; 0: the button shows no words.
        double huddle_label = 0;
    };
    void lay_out();

    const tamsel_core::client::Client* client_;
    ids::ChannelId channel_;
    session::Sink<session::ConversationEvent> events_;
    HeaderModel model_;
    std::optional<model::Channel> outside_;
    Layout layout_;
    hit::Registry targets_;
    // The local time, a pause and a status's end move on with the clock.
    QTimer minute_;
    std::unique_ptr<hit::Surface> surface_;
};

// The header of a conversation, filled from the store.
HeaderWidget* make_header(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                          session::Sink<session::ConversationEvent> events, QWidget* parent);

}  // namespace tamsel::ui::conversation_header

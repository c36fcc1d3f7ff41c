#pragma once

// Where the composer goes in the view of a channel the person is not in: the channel's name and
// topic as the workspace's channel list gives them, and "Join". The button reads "Joining…"
// until the server answers and takes no second click meanwhile; a refusal shows its reason (the
// server's words where it gave them) in place of the topic.

#include <optional>
#include <string>

#include <QWidget>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/channel.hpp"

namespace tamsel::ui {
class SmallButton;
}

namespace tamsel::ui::timeline {

inline constexpr const char* kJoinFailed = "Couldn't join the channel. Check your connection.";

class JoinBar final : public QWidget {
    Q_OBJECT
  public:
    JoinBar(const tamsel_core::client::Client& client, tamsel_proto::ids::ChannelId channel,
            QWidget* parent = nullptr);

    // The channel's record from the channel list; none until it has come.
    void set_channel(std::optional<tamsel_proto::model::Channel> channel);
    void join();

    bool joining() const { return joining_; }
    const std::optional<std::string>& error() const { return error_; }
    // "#name", or "This channel" while the channel list has not named it.
    QString title() const;
    SmallButton* button() const { return button_; }

    QSize sizeHint() const override;

  Q_SIGNALS:
    // The server let the person in; the store holds the channel now.
    void joined();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRectF text_box() const;

    tamsel_core::client::Client client_;
    tamsel_proto::ids::ChannelId channel_;
    std::optional<tamsel_proto::model::Channel> record_;
    std::optional<std::string> error_;
    bool joining_ = false;
    SmallButton* button_;
};

}  // namespace tamsel::ui::timeline

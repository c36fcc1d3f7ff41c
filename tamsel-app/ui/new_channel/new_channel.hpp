#pragma once

// The new-channel dialog: the name as it will be made while the person types, an optional
// description and the "Make private" switch. One create request; on success the session is
// asked to open the new channel.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ui/form/form.hpp"

namespace tamsel::ui::new_channel {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
template <class T>
using Outcome = tamsel_core::client::Outcome<T>;

inline constexpr const char* kNameMissing = "Give the channel a name: letters, numbers and dashes.";
inline constexpr const char* kCreateFailed = "Couldn't create the channel. Check your connection.";
inline constexpr const char* kDefaultHint =
    "Lowercase letters, numbers and dashes. Keep it short and findable.";

struct Calls {
    std::function<boost::asio::awaitable<Outcome<model::ChannelState>>(
        std::string name, std::string topic, bool is_private, std::vector<ids::UserId> members)>
        create;

    static Calls of(const tamsel_core::client::Client& client);
};

class NewChannel final : public form::Dialog {
    Q_OBJECT
  public:
    NewChannel(const tamsel_core::client::Client& client,
               session::Sink<overlay::OverlayEvent> events, std::optional<Calls> calls = {});

    // The channel name the typed one makes; none when nothing usable is left.
    std::optional<std::string> normalized() const;
    // The line under the name and whether it is an error.
    std::pair<QString, bool> hint() const;
    void submit();
    void toggle_private();

    bool busy() const { return busy_; }
    bool is_private() const { return private_; }
    const std::optional<std::string>& error() const { return error_; }
    QLineEdit* name_input() const { return name_; }
    QLineEdit* description_input() const { return description_; }

  protected:
    form::Header header() const override;
    double lay_out_body(double top, double left, double width) override;
    void paint_body(QPainter& painter, const theme::Palette& palette) const override;
    form::Footer footer() override;
    void on_enter(QLineEdit*) override { submit(); }
    void on_edited(QLineEdit*) override;

  private:
    tamsel_core::client::Client client_;
    Calls calls_;
    QLineEdit* name_;
    QLineEdit* description_;
    std::optional<std::string> error_;
    bool private_ = false;
    bool busy_ = false;
    QRectF name_label_, hint_rect_, about_label_, private_row_, private_text_;
    double explain_h_ = 0;
};

std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::new_channel

#pragma once

// The invitation dialog: makes a link to the workspace, for anyone (50 people, 14 days) or for
// one address (once, 14 days), puts it on the clipboard as soon as it exists and then shows it
// with a Copy button and a sentence saying what happened.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tamsel_proto/rpc/replies.hpp"
#include "ui/form/form.hpp"

namespace tamsel::ui::invite {

namespace model = tamsel_proto::model;
template <class T>
using Outcome = tamsel_core::client::Outcome<T>;

inline constexpr std::uint16_t kDays = 14;
inline constexpr std::uint16_t kMaxUses = 50;
inline constexpr const char* kFailed = "Couldn't make a link. Check your connection.";

struct Calls {
    std::function<boost::asio::awaitable<Outcome<tamsel_proto::rpc::Invite>>(
        std::optional<std::string> email, model::Role role, std::uint16_t days,
        std::uint16_t max_uses)>
        create;

    static Calls of(const tamsel_core::client::Client& client);
};

struct Options {
    std::optional<Calls> calls;
    form::StoreReader read_store;
};

// The form's hint under the address, the role's line, and the sentence once a link exists.
QString address_hint(const QString& typed);
QString role_hint(model::Role role);
QString made_sentence(const std::optional<std::string>& address, bool emailed);

class InviteDialog final : public form::Dialog {
    Q_OBJECT
  public:
    struct Made {
        tamsel_proto::rpc::Invite invite;
        std::optional<std::string> address;
    };

    InviteDialog(const tamsel_core::client::Client& client,
                 session::Sink<overlay::OverlayEvent> events, Options options = {});

    void submit();
    void copy() const;
    void invite_another();
    void set_role(model::Role role);

    bool busy() const { return busy_; }
    model::Role role() const { return role_; }
    const std::optional<Made>& made() const { return made_; }
    const std::optional<std::string>& error() const { return error_; }
    QLineEdit* email_input() const { return email_; }

  protected:
    form::Header header() const override;
    double lay_out_body(double top, double left, double width) override;
    void paint_body(QPainter& painter, const theme::Palette& palette) const override;
    form::Footer footer() override;
    void on_enter(QLineEdit*) override { submit(); }
    void on_edited(QLineEdit*) override;

  private:
    void paint_form(QPainter& p, const theme::Palette& palette) const;
    void paint_link(QPainter& p, const theme::Palette& palette) const;

    tamsel_core::client::Client client_;
    Calls calls_;
    form::StoreReader read_;
    QLineEdit* email_;
    model::Role role_ = model::Role::Member;
    bool busy_ = false;
    std::optional<Made> made_;
    std::optional<std::string> error_;
    QRectF label_, hint_, role_label_, role_hint_, segments_[2], track_, error_rect_;
    QRectF link_box_, copy_, sentence_;
};

std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::invite

#pragma once

// The status editor: the person's own status (an emoji, a short text and how long it lasts),
// pausing and resuming their notifications, and a line about their quiet hours. Saving or
// clearing closes it once the server has taken it; pausing keeps it open, and the state row
// follows the profile the server sends back.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <boost/asio/awaitable.hpp>

#include "ui/clock/lasts.hpp"
#include "ui/clock/zone.hpp"
#include "ui/form/form.hpp"
#include "ui/status/choices.hpp"

namespace tamsel::ui::status {

template <class T>
using Outcome = tamsel_core::client::Outcome<T>;
using Profile = boost::asio::awaitable<Outcome<model::User>>;

inline constexpr const char* kSaveFailed = "Couldn't save. Check your connection.";

struct Calls {
    std::function<Profile(std::string emoji, std::string text, std::optional<std::int64_t> until)>
        set_status;
    std::function<Profile(std::optional<std::int64_t> until)> pause;

    static Calls of(const tamsel_core::client::Client& client);
};

// Opens an emoji picker as a child of `parent` with its top left at `at`. `done` runs once,
// with the picked emoji, or with none when the picker was dismissed. The returned widget is the
// picker; deleting it closes it.
using OpenPicker = std::function<QWidget*(QWidget* parent, QPoint at,
                                          std::function<void(std::optional<std::string>)> done)>;

struct Options {
    std::optional<Calls> calls;
    form::StoreReader read_store;
    const clock::Local* local = nullptr;  // none: the computer's clock and zone
    // None: the emoji button opens nothing.
    OpenPicker open_picker;
};

class StatusEditor final : public form::Dialog {
    Q_OBJECT
  public:
    StatusEditor(const tamsel_core::client::Client& client,
                 const session::OverlaySpec::Status& start,
                 session::Sink<overlay::OverlayEvent> events, Options options = {});

    void save();
    void clear();
    void pause(std::optional<std::int64_t> until);
    void toggle_picker();
    void apply_preset(std::size_t index);
    void set_lasts(const clock::Lasts& lasts);

    bool busy() const { return busy_; }
    const std::string& emoji() const { return emoji_; }
    const clock::Lasts& lasts() const { return lasts_; }
    const std::optional<std::int64_t>& kept_until() const { return kept_until_; }
    const std::optional<std::string>& error() const { return error_; }
    QLineEdit* input() const { return input_; }
    QWidget* picker() const { return picker_; }
    // The pause choices of the last layout, which the chips send.
    const std::vector<PauseChoice>& pauses() const { return pauses_; }
    bool shows_presets() const { return input_->text().trimmed().isEmpty(); }
    // The state row's text as last laid out.
    const std::string& state_text() const { return state_; }

  protected:
    form::Header header() const override;
    double lay_out_body(double top, double left, double width) override;
    void paint_body(QPainter& painter, const theme::Palette& palette) const override;
    form::Footer footer() override;
    void on_enter(QLineEdit*) override { save(); }
    void on_edited(QLineEdit*) override;
    void on_escape() override;

  private:
    struct Chip {
        QString id;
        QString label;
        QRectF rect;
        bool selected = false;
    };
    void run(Profile work, bool close);
    model::User me() const;
    double lay_chips(std::vector<Chip>& chips, double top, double left, double width);
    void paint_chip(QPainter& p, const Chip& chip, const theme::Palette& palette) const;

    tamsel_core::client::Client client_;
    Calls calls_;
    form::StoreReader read_;
    const clock::Local* local_;
    OpenPicker open_picker_;
    QLineEdit* input_;
    std::string emoji_;
    clock::Lasts lasts_;
    // The status's own end, kept while the person chooses no other.
    std::optional<std::int64_t> kept_until_;
    QPointer<QWidget> picker_;
    // Gone once the editor's own members go: a picker closed while the editor is taken down
    // (its handle is a child of the editor) must not call back into it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::optional<std::string> error_;
    bool busy_ = false;
    QTimer tick_;

    // What the last layout drew.
    model::User user_;
    std::vector<PauseChoice> pauses_;
    std::string state_;
    bool paused_ = false;
    bool resumable_ = false;
    QRectF emoji_button_, presets_, lasts_heading_, divider_, state_row_, quiet_, error_rect_;
    std::vector<Chip> lasts_chips_, pause_chips_;
    QPointF body_origin_;
};

// The editor as the session's overlay view; without a picker the emoji button opens nothing.
std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events,
                                         OpenPicker open_picker = {});

}  // namespace tamsel::ui::status

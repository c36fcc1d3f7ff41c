#pragma once

// The custom-emoji editor: the dialog in which a person adds a picture of their own to the
// workspace as ":name:". It takes one picture file (chosen or dropped), shows it at three
// sizes, proposes a name from the file name and shows, keystroke by keystroke, the tidied name
// it will send; "Add" uploads the picture and registers the emoji. It asks to be closed on
// success and stays open with the reason on failure. It sits in the overlay frame, which
// fills it with `surface`, and handles its own Esc.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "session/views.hpp"
#include "tamsel_core/client/client.hpp"
#include "ui/emoji_editor/intake.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/hit/surface.hpp"

class QLineEdit;

namespace tamsel::ui::emoji_editor {

inline constexpr int kWidth = 440;

inline constexpr std::string_view kNoPicture = "Choose a picture first.";
inline constexpr std::string_view kFailed = "Couldn't add it. Check your connection.";

// What a failed save shows: the server's own words for a refusal or an invalid request, the
// fixed text otherwise.
std::string failure_text(const tamsel_core::client::ClientError& error);

struct Options {
    // Reads a chosen file off the UI thread; tests hold it back to finish reads out of order.
    std::function<tamsel_proto::Result<Picture, std::string>(const std::filesystem::path&)> read =
        read_picture;
};

class EmojiEditor final : public QWidget {
    Q_OBJECT
  public:
    EmojiEditor(const tamsel_core::client::Client& client,
                session::Sink<overlay::OverlayEvent> events, Options options = {},
                QWidget* parent = nullptr);
    ~EmojiEditor() override;

    // Reads the file in the background; only the newest of several reads in flight is used.
    void take(std::filesystem::path path);
    // Opens the system's file chooser for one file.
    void choose();
    void save();

    struct Held {
        std::filesystem::path path;
        Picture picture;
        QImage image;  // null when the bytes do not decode
    };
    const std::optional<Held>& picture() const { return picture_; }
    const std::optional<std::string>& error() const { return error_; }
    bool busy() const { return busy_; }
    QLineEdit* name_field() const { return name_; }
    // The tidied name, as the hint shows it.
    std::string tidied() const;
    bool can_save() const;
    // The dialog's targets: "emoji-editor-close", "emoji-drop", "emoji-cancel", "emoji-save".
    // Each one that acts is also a stop of the Tab order, pressed by Space or Enter.
    const hit::Registry& targets() const { return targets_; }
    const focus::Targets& keys() const { return *keys_; }

    QSize sizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct Read;
    void taken(std::uint64_t intake, const Read& read);
    void saved(const tamsel_core::client::Outcome<tamsel_proto::model::CustomEmoji>& outcome);
    void close();
    // Lays the targets out for what the dialog holds now, with their stand-ins for the keyboard,
    // and repaints.
    void relayout();
    QString drop_title() const;
    void paint_drop_zone(QPainter& painter, const QRectF& zone) const;
    void paint_footer(QPainter& painter) const;

    tamsel_core::client::Client client_;
    session::Sink<overlay::OverlayEvent> events_;
    Options options_;
    QLineEdit* name_ = nullptr;
    std::optional<Held> picture_;
    std::optional<std::string> error_;
    bool busy_ = false;
    bool drag_over_ = false;
    // Grows with every intake started; a read that finishes after a newer one began is dropped.
    std::uint64_t intakes_ = 0;
    hit::Registry targets_;
    focus::Targets* keys_ = nullptr;
    // The pointer over the targets, and the one it hovers.
    std::unique_ptr<hit::Surface> surface_;
};

// The editor as the session's overlay view.
std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::emoji_editor

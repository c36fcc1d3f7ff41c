#pragma once

// The message composer: a rounded box with the text area and either the toolbar (attach,
// format, emoji, mention, send) or, while it edits a message, the edit footer ("Cancel",
// "Save"); the mention and emoji menus float above the box; a notice line under it explains a
// send that cannot happen yet. It tells its owner what happened through ComposerEvent: Submit
// with the wire text, Cancel, Changed after every change of the text.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/compose_style/compose_style.hpp"
#include "ui/composer/attachments.hpp"
#include "ui/emoji/table.hpp"
#include "ui/hit/hit.hpp"
#include "ui/mentions/mentions.hpp"
#include "ui/uploads/uploads.hpp"

class QMimeData;
class QTimer;

namespace tamsel::ui::emoji_picker {
class EmojiPicker;
}

namespace tamsel::ui::composer {

class TextArea;
class MenuWidget;

namespace composer_event {
struct Submit {
    std::string text;  // wire form, trailing white space removed
    std::vector<tamsel_proto::model::FileInfo> files;
};
struct Cancel {};
struct Changed {};
}  // namespace composer_event
using ComposerEvent =
    std::variant<composer_event::Submit, composer_event::Cancel, composer_event::Changed>;

struct MentionMenu {
    std::vector<mentions::Mentionable> items;
    std::size_t start = 0;  // the "@"
    std::size_t end = 0;    // the cursor when the menu was computed
    std::size_t selected = 0;
    std::string query;
};

struct EmojiItem {
    std::string custom;                   // a custom emoji's name, or empty
    const emoji::Entry* entry = nullptr;  // a standard emoji, in the preferred tone
};

struct EmojiMenu {
    std::vector<EmojiItem> items;
    std::size_t start = 0;  // the ":"
    std::size_t end = 0;
    std::size_t selected = 0;
    std::string query;
};

using StoreReader =
    std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)>;

struct ComposerOptions {
    // Hands the Store to the reader; by default the engine's, under its read lock.
    StoreReader read_store;
    // The spell checker; by default the system's. Tests give their own.
    std::optional<compose_style::SpellChecker*> checker;
    // The local time a pasted picture is named after; by default the clock's.
    std::function<QDateTime()> now;
    // How an upload is sent; by default through the engine (from disk, else from its bytes).
    // Scenes give their own.
    SendUpload send;
    // The files attached, kept by an owner that shows them again in a later composer; none:
    // the composer's own, whose transfers end with it.
    std::shared_ptr<Attachments> attachments;
};

// Sizes of the box.
inline constexpr int kPadX = 12;
inline constexpr int kPadTop = 12;
inline constexpr int kPadTopEditing = 8;
inline constexpr int kPadBottom = 4;
inline constexpr int kButton = 28;
inline constexpr int kTextButtonHeight = 26;
inline constexpr int kNoticeHeight = 20;
inline constexpr int kMenuWidth = 260;
inline constexpr int kMenuGap = 6;
inline constexpr int kMenuInset = 8;
// How often the chips of running uploads are redrawn.
inline constexpr int kUploadTickMs = 90;

class Composer final : public QWidget {
    Q_OBJECT
  public:
    Composer(const tamsel_core::client::Client& client, std::string placeholder, bool editing,
             std::function<void(ComposerEvent)> events, QWidget* parent = nullptr,
             ComposerOptions options = {});
    ~Composer() override;

    // Wire text in, chips and text out; neither raises Changed.
    void set_wire_text(const std::string& wire);
    std::string wire_text() const;
    void clear();
    void focus();
    // Replaces [start, end) of the logical text by `text` without a change notification.
    void replace(std::size_t start, std::size_t end, const std::string& text);

    void update_mention();
    void accept_mention();
    void update_emoji();
    void accept_emoji();
    void restyle();
    void submit();
    // The composer's keys; true when the key was consumed.
    bool on_key(QKeyEvent* event);
    // What a paste or a drop brings: text here; files and pictures join it with uploads.
    void on_paste(const QMimeData* data);
    // An emoji picked in the picker goes in at the cursor (the selection stays).
    void insert_picked(const std::string& text);
    // Opens the emoji picker as a popover above the box, or closes it; either way the text area
    // has the focus afterwards.
    void toggle_picker();
    // The open emoji picker, or null.
    emoji_picker::EmojiPicker* picker() const;

    // Files to attach, in order: each regular file among them is uploaded from disk at once,
    // the others are skipped without a word.
    void add_paths(const std::vector<std::string>& paths);
    // A file whose bytes are held here (a pasted picture), uploaded at once.
    void add_bytes(std::string name, std::string mime, std::vector<std::uint8_t> bytes);
    // Opens the system's file chooser; the files chosen go to add_paths.
    void choose_files();
    // Takes the upload off the composer and stops its transfer.
    void remove_upload(std::uint64_t id);
    const std::vector<uploads::Upload>& uploads() const { return uploads_; }
    const std::shared_ptr<Attachments>& attachments() const { return attachments_; }
    bool ticking() const;
    // Whether the composer holds what the stored draft does not keep: files attached, uploading
    // or still being looked at, or a send waiting for its uploads.
    bool holds_work() const {
        return !uploads_.empty() || pending_send_ || joined_batch_ != next_batch_;
    }

    bool editing() const { return editing_; }
    TextArea* text_area() const { return input_; }
    const std::optional<MentionMenu>& mention_menu() const { return mention_menu_; }
    const std::optional<EmojiMenu>& emoji_menu() const { return emoji_menu_; }
    const std::optional<std::string>& notice() const { return notice_; }
    const std::vector<compose_style::Decoration>& decorations() const { return decorations_; }
    // How many restyles found a difference and replaced the decorations.
    std::size_t restyles() const { return restyles_; }
    // The open menu's widget, or null.
    MenuWidget* menu_widget() const;
    // The box in the composer's coordinates (the notice line lies under it).
    QRect box() const;
    // The toolbar's and footer's targets, in the composer's coordinates.
    const hit::Registry& targets();
    // Activates the element as a click would; false when it is not there.
    bool click(const QString& id);
    // Highlights row `index` of the open menu and accepts it, as a click on the row does.
    void click_row(std::size_t index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // The preferred height changed (the text grew or shrank, the notice came or went).
    void resized();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void changed();
    void emit_event(ComposerEvent event);
    void enter_pressed();
    void set_notice(std::optional<std::string> notice);
    // The send promised by the notice "Sending once the files finish uploading…" is off, and the
    // notice goes with it.
    void drop_pending_send();
    // After an upload finished: the send that waited for it goes out once none is running, or
    // is refused as soon as one failed.
    void uploads_settled();
    void place_text_area();
    void place_menu();
    void watch_ancestors();
    void sync_menu();
    void close_menus();
    void collect_targets();
    void read(const std::function<void(const tamsel_core::store::Store&)>& reader) const;
    // Wire text as text and chips, the people named as the Store knows them.
    mentions::Read read_wire(const std::string& wire) const;
    int box_height() const;
    bool has_content() const;
    void add_upload(uploads::Upload upload);
    void start_waiting();
    // A transfer ended: the chips show it, and a send that waited for it may go.
    void transfer_ended();
    void tick();
    void uploads_changed();
    uploads::RowLayout row_layout() const;
    int uploads_height() const;
    double max_scroll() const;
    void uploads_row(QPainter& painter);

    tamsel_core::client::Client client_;
    std::function<void(ComposerEvent)> events_;
    ComposerOptions options_;
    bool editing_;
    TextArea* input_ = nullptr;
    std::optional<MentionMenu> mention_menu_;
    std::optional<EmojiMenu> emoji_menu_;
    std::optional<std::string> notice_;
    // Enter was pressed while files were uploading: the message goes when the last one is done.
    bool pending_send_ = false;
    std::shared_ptr<Attachments> attachments_;
    std::vector<uploads::Upload>& uploads_;
    QTimer* ticker_ = nullptr;
    double uploads_scroll_ = 0;
    int shown_uploads_height_ = 0;
    std::optional<QPointF> pointer_;
    // Files are looked at off the UI thread, one batch per add_paths; the batches join the list
    // in the order they were asked for, whichever is looked at first.
    std::uint64_t next_batch_ = 0;
    std::uint64_t joined_batch_ = 0;
    std::map<std::uint64_t, std::vector<uploads::Found>> early_batches_;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<compose_style::Decoration> decorations_;
    compose_style::Spelling spelling_;
    // The revision of the document the last styling during an edit was for.
    int styled_revision_ = -1;
    std::size_t restyles_ = 0;
    // Whether the send button was last painted for a message with something to send.
    bool content_shown_ = false;
    QPointer<MenuWidget> menu_;
    QPointer<emoji_picker::EmojiPicker> picker_;
    // A press on the emoji button that closed the open picker (as a press outside it) does not
    // open it again on its release.
    bool press_closed_picker_ = false;
    bool swallow_picker_click_ = false;
    bool destroying_ = false;
    // The composer's parents up to its window, watched while a menu shows.
    std::vector<QPointer<QWidget>> watched_;
    hit::Registry targets_;
    hit::Clicks clicks_;
    QString hovered_;
};

}  // namespace tamsel::ui::composer

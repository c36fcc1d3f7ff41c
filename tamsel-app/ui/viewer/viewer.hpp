#pragma once

// The picture viewer: the pictures of one message, one at a time, large, on a dark backdrop
// over the whole window. A top bar names the file and offers preview, open, download and close;
// previous and next buttons flank the picture when there are several. The overlay host places
// it over the window, focuses it and drops it on `close_requested()`.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/file.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::media {
class Media;
}

namespace tamsel::ui::viewer {

// The round icon button of the viewer: 36 px square, corners of 6, an 18 px icon in white; the
// element id becomes the object name.
class RoundButton : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kSize = 36;
    static constexpr double kIconSize = 18;

    RoundButton(const QString& id, std::string_view icon, std::optional<QColor> resting,
                QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    QSize sizeHint() const override { return {kSize, kSize}; }

  Q_SIGNALS:
    // A left press and its release inside the button.
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::string_view icon_;
    std::optional<QColor> resting_;
    bool hovered_ = false;
    bool pressed_ = false;
};

// The engine side of the file operations: where they run and how the local copy of a file is
// had (downloaded once, then reused).
struct Files {
    using Open =
        std::function<boost::asio::awaitable<tamsel_core::client::Outcome<std::filesystem::path>>(
            tamsel_proto::model::FileInfo)>;
    Runner runner;
    Open open;

    static Files of(const tamsel_core::client::Client& client);
};

// The files that are pictures (both sides known), in their order.
std::vector<tamsel_proto::model::FileInfo> pictures_of(
    const std::vector<tamsel_proto::model::FileInfo>& files);

// The scale at which a picture of `natural` size shows in a viewport: it fits the viewport less
// the bars and margins (each side held at 100 at least) and is never enlarged.
double display_scale(QSizeF viewport, QSizeF natural);

// The fixed colours: the viewer is dark whatever the appearance.
QColor backdrop_colour();

class Viewer : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kBarHeight = 56;
    static constexpr int kBarPadding = 20;
    static constexpr int kGap = 8;
    static constexpr int kSideInset = 16;
    static constexpr int kFrameRadius = 6;

    // `files` are pictures and not empty; `index` is below their number (else nothing draws).
    Viewer(std::vector<tamsel_proto::model::FileInfo> files, std::size_t index, QString caption,
           media::Media* media, Files files_service, QWidget* parent = nullptr);

    const std::vector<tamsel_proto::model::FileInfo>& files() const { return files_; }
    std::size_t index() const { return index_; }
    // The line under the name: the caption, and with several pictures " · 2 of 3".
    QString caption_line() const;
    // Where the picture is drawn, in the viewer's coordinates.
    QRect picture_rect() const;

    // A key by its name ("escape", "left", "right", "space"); true when the viewer consumed it.
    bool on_key(std::string_view key);
    // To the previous (-1) or next (+1) picture, round the ends; nothing with one picture.
    void step(int by);

    // The file operations on the current picture. They run to their end when the viewer closes
    // meanwhile, and end silently on any failure.
    void quick_look();
    void open_in_app();
    void download();

  Q_SIGNALS:
    // Escape, the close button or a press on the backdrop: the host closes the overlay.
    void close_requested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void place();
    const tamsel_proto::model::FileInfo* current() const;

    std::vector<tamsel_proto::model::FileInfo> files_;
    std::size_t index_ = 0;
    QString caption_;
    QPointer<media::Media> media_;
    Files service_;
    RoundButton* quick_look_;
    RoundButton* open_;
    RoundButton* download_;
    RoundButton* close_;
    RoundButton* prev_ = nullptr;
    RoundButton* next_ = nullptr;
};

// The viewer of a message's files as a person opens them: only the pictures, at the asked
// position held to the last; none when no file is a picture.
Viewer* open_pictures(const std::vector<tamsel_proto::model::FileInfo>& files, std::size_t index,
                      QString caption, media::Media* media, Files files_service,
                      QWidget* parent = nullptr);

}  // namespace tamsel::ui::viewer

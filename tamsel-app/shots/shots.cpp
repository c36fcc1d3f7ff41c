// Renders named scenes, light and dark, into PNG files for a person to look at:
//   tamsel-shots [folder]        (default: build/shots)
// Nothing compares these pictures; they show what the views look like.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string_view>

#include <QApplication>
#include <QBuffer>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QThread>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "shots/command_bar_scene.hpp"
#include "shots/composer_shots.hpp"
#include "shots/conversation_shots.hpp"
#include "shots/details_shots.hpp"
#include "shots/dialog_shots.hpp"
#include "shots/emoji_shots.hpp"
#include "shots/header_shots.hpp"
#include "shots/home_scenes.hpp"
#include "shots/message_shots.hpp"
#include "shots/mini_shots.hpp"
#include "shots/onboarding_shots.hpp"
#include "shots/people_shots.hpp"
#include "shots/search_shots.hpp"
#include "shots/settings_shots.hpp"
#include "shots/shell_shots.hpp"
#include "shots/sidebar_shots.hpp"
#include "shots/stage_shots.hpp"
#include "shots/thread_shots.hpp"
#include "shots/timeline_shots.hpp"
#include "ui/avatar/avatar.hpp"
#include "ui/command_bar/keycap.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/huddle/wave.hpp"
#include "ui/icon.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/message_text.hpp"
#include "ui/media/media.hpp"
#include "ui/motion/rise.hpp"
#include "ui/progress_ring/ring.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/shadow.hpp"
#include "ui/small_button.hpp"
#include "ui/viewer/viewer.hpp"

namespace shots_main {

using tamsel::theme::Variant;
using tamsel::ui::SmallButtonKind;

// A panel of the window background holding the three kinds, and the busy label.
class Buttons : public QWidget {
  public:
    // Reads the palette while being built, so the colours belong to the variant in force at that
    // moment; main() builds a new one after each switch.
    Buttons() {
        setAutoFillBackground(true);
        const auto& p = tamsel::theme::tokens().palette();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 24, 24, 24);
        row->setSpacing(12);
        row->addWidget(
            tamsel::ui::small_button(p, "settings-sign-out", "Sign out", SmallButtonKind::Plain));
        row->addWidget(tamsel::ui::small_button(p, "strong", "Save", SmallButtonKind::Strong));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-cancel", "Cancel", SmallButtonKind::Plain));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-confirm", "Leave", SmallButtonKind::Danger));
        row->addWidget(
            tamsel::ui::small_button(p, "leave-busy", "Leaving…", SmallButtonKind::Danger));
        row->addStretch();
    }
};

// Each byte is the seed times (index + 3), modulo 256: seed 3 gives 9, 12, 15 and so on. The first
// byte, three times the seed, already differs for each of the 256 seeds, so two people share an id
// only if they share a seed. Seed 0 gives all zeros.
tamsel_proto::ids::UserId user_id(std::uint8_t seed) {
    tamsel_proto::ids::UuidBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed * (i + 3));
    return tamsel_proto::ids::UserId(bytes);
}

tamsel_proto::model::User person(std::string name, std::uint8_t seed) {
    tamsel_proto::model::User user;
    user.id = user_id(seed);
    user.name = std::move(name);
    return user;
}

QFont sans(double px, int weight = 400) {
    return tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), px, weight);
}

// Icons, keycaps, avatars (sizes, colours, the badge, unknown people), progress rings, the
// huddle wave and an overlay panel with its two shadows on the scrim, rising.
class SharedWidgets : public QWidget {
  public:
    // The painting below uses fixed positions that need this size: the third overlay panel runs
    // from 488 to 688 across, and the scrim fills the height from 316 down.
    QSize sizeHint() const override { return {720, 560}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& p = tamsel::theme::tokens().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), p.bg.color());
        auto caption = [&](double y, const QString& text) {
            painter.setPen(p.text_muted.color());
            painter.setFont(sans(11, 500));
            painter.drawText(QPointF(24, y), text);
        };

        caption(28, "icon");
        double x = 24;
        for (const char* icon : {"icons/inbox.svg", "icons/hash.svg", "icons/moon.svg",
                                 "icons/search.svg", "icons/headphones.svg", "icons/x.svg"}) {
            tamsel::ui::paint_icon(painter, QRectF(x, 40, 16, 16), icon, p.text_secondary.color());
            x += 28;
        }
        tamsel::ui::paint_icon(painter, QRectF(x, 40, 16, 16), "icons/bell.svg", p.accent.color());

        caption(28 + 0, "");
        painter.setPen(p.text_muted.color());
        painter.setFont(sans(11, 500));
        painter.drawText(QPointF(300, 28), "keycap");
        x = 300;
        for (const char* text : {"Ctrl+K", "Ctrl+Shift+L", "Shift+Esc", "Esc", "1"}) {
            tamsel::ui::command_bar::paint_keycap(painter, QPointF(x, 38), p, text);
            x += tamsel::ui::command_bar::keycap_size(text).width() + 8;
        }

        caption(92, "avatar: sizes 16, 20, 24, 32, 48; do-not-disturb from 20 px");
        const auto ada = person("Ada Lovelace", 3);
        x = 24;
        for (const double size : {16.0, 20.0, 24.0, 32.0, 48.0}) {
            // The avatars share one bottom edge: the 16 px one starts at 136 and the 48 px one at
            // 104, so both end at 152. The last argument asks for the do-not-disturb badge.
            tamsel::ui::avatar::paint(painter, QPointF(x, 104 + (48 - size)),
                                      tamsel::ui::avatar::look(p, &ada, ada.id, size, true));
            x += size + 16;
        }
        caption(180, "colours 0..5, \u00df, unknown, empty and right-to-left names");
        x = 24;
        // One person with six ids that differ in the last byte: the id is passed apart from the
        // user, so the colour can vary while the name stays the same.
        for (std::uint8_t i = 0; i < 6; ++i) {
            tamsel_proto::ids::UuidBytes bytes{};
            bytes[15] = i;
            const tamsel_proto::ids::UserId id(bytes);
            const auto user = person("Grace Hopper", 0);
            tamsel::ui::avatar::paint(painter, QPointF(x, 192),
                                      tamsel::ui::avatar::look(p, &user, id, 32, false));
            x += 44;
        }
        // Hard names: a letter whose upper case is two letters, a name of blanks and a
        // right-to-left name.
        const auto sharp = person("\u00df", 9);
        const auto empty = person("   ", 10);
        const auto rtl = person("\u05d3\u05d5\u05d3 \u05dc\u05d5\u05d9", 11);
        for (const auto* user : {&sharp, &empty, &rtl}) {
            tamsel::ui::avatar::paint(painter, QPointF(x, 192),
                                      tamsel::ui::avatar::look(p, user, user->id, 32, false));
            x += 44;
        }
        // No user record, as for someone the store does not know; the id is then what look() has
        // to go by.
        tamsel::ui::avatar::paint(painter, QPointF(x, 192),
                                  tamsel::ui::avatar::look(p, nullptr, user_id(12), 32, false));
        x += 44;
        // Eight pixels lower than its neighbours, which centres 16 px on their 32: the middle is
        // at 208 for both.
        tamsel::ui::avatar::paint(painter, QPointF(x, 200),
                                  tamsel::ui::avatar::look(p, &sharp, sharp.id, 16, false));

        caption(256, "progress ring: 0, 0.01, 0.3, 0.75, 1.3");
        x = 24;
        // The values cover the edges: nothing done, a sliver just above nothing, and 1.3, beyond a
        // full ring.
        for (const double progress : {0.0, 0.01, 0.3, 0.75, 1.3}) {
            tamsel::ui::progress_ring::paint(painter, QRectF(x, 268, 24, 24),
                                             p.border_strong.color(), p.accent.color(), 24, 2.5,
                                             progress);
            x += 40;
        }
        painter.setPen(p.text_muted.color());
        painter.setFont(sans(11, 500));
        painter.drawText(QPointF(300, 256), "wave: at rest, then at 0, 0.25, 0.5, 0.75");
        x = 300;
        tamsel::ui::huddle::paint_wave(painter, QPointF(x, 274), p.accent.color(),
                                       tamsel::ui::huddle::wave_heights(std::nullopt));
        for (const double t : {0.0, 0.25, 0.5, 0.75}) {
            x += 32;
            tamsel::ui::huddle::paint_wave(painter, QPointF(x, 274), p.accent.color(),
                                           tamsel::ui::huddle::wave_heights(t));
        }

        // The overlay frame on the scrim at three moments of its rise.
        const QRectF scrim(0, 316, width(), height() - 316);
        painter.fillRect(scrim, p.scrim.color());
        x = 24;
        // Three moments of the same spring: rise_frame() turns its value into an opacity and a top
        // margin, and the margin is added to the panel's place 40 px under the scrim's top.
        for (const double t : {0.05, 0.1, 0.6}) {
            const auto frame = tamsel::ui::motion::rise_frame(tamsel::ui::motion::spring(t));
            const QRectF panel(x, scrim.top() + 40 + frame.top_margin, 200, 140);
            painter.save();
            // Applies to what follows, shadow and text included; restore() undoes it so that the
            // next panel does not inherit it.
            painter.setOpacity(frame.opacity);
            tamsel::ui::paint_shadow(painter, panel, 10);
            painter.setPen(QPen(p.border.color(), 1));
            painter.setBrush(p.surface.color());
            // A 1 px line is drawn half on each side of its path. Moving the path in by half a
            // pixel keeps the border inside the panel, and the radius shrinks with it from 10 to
            // 9.5.
            painter.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
            painter.setPen(p.text.color());
            painter.setFont(sans(13, 600));
            painter.drawText(panel.adjusted(16, 14, -16, -14), Qt::AlignLeft | Qt::AlignTop,
                             QString("Rise at %1 s").arg(t));
            painter.setPen(p.text_muted.color());
            painter.setFont(sans(12));
            painter.drawText(panel.adjusted(16, 40, -16, -14), Qt::AlignLeft | Qt::AlignTop,
                             QString("opacity %1\nmargin %2 px")
                                 .arg(frame.opacity, 0, 'f', 2)
                                 .arg(frame.top_margin, 0, 'f', 2));
            painter.restore();
            x += 232;
        }
    }
};

// Synthetic timeline rows: an avatar, an elided name and one to four lines of text.
class SyntheticRows final : public tamsel::ui::rows::RowModel {
  public:
    // Names and seeds both repeat after seven, so row 0 and row 7 are the same person with the
    // same id. The list mixes ordinary names with ones that strain the layout: empty, 500 letters
    // long, right-to-left.
    explicit SyntheticRows(int count) {
        const std::vector<std::string> names = {"Ada Lovelace",
                                                "Grace Hopper",
                                                "\u00df",
                                                "",
                                                std::string(500, 'W'),
                                                "\u05d3\u05d5\u05d3 \u05dc\u05d5\u05d9",
                                                "Katherine Johnson"};
        for (int i = 0; i < count; ++i) {
            users_.push_back(person(names[static_cast<std::size_t>(i) % names.size()],
                                    static_cast<std::uint8_t>(i % 7 + 1)));
        }
    }
    int row_count() const override { return static_cast<int>(users_.size()); }
    // The rows do not change after construction, so the index can serve as a lasting key; adding 1
    // keeps 0 out of use.
    tamsel::ui::rows::RowKey row_key(int index) const override {
        return static_cast<tamsel::ui::rows::RowKey>(index) + 1;
    }
    // Must agree with paint(): 8 px above and below, 20 for the name and 20 for each line. Row 0
    // has one line and takes 56 px, row 1 has four and takes 116. The width is ignored because
    // paint() does not wrap: the name is elided and the lines are drawn as single ones.
    int measure(int index, int) const override { return 16 + 20 + lines(index) * 20; }
    void paint(int index, QPainter& painter, const QRect& rect) const override {
        const auto& p = tamsel::theme::tokens().palette();
        const auto& user = users_[static_cast<std::size_t>(index)];
        if (index % 5 == 2) painter.fillRect(rect, p.hover.color());
        tamsel::ui::avatar::paint(painter, QPointF(rect.left() + 16, rect.top() + 8),
                                  tamsel::ui::avatar::look(p, &user, user.id, 32, index % 3 == 0));
        // Starts 12 px after the avatar (16 + 32 + 12 = 60) and keeps 16 px free at the right,
        // hence the 76.
        const QRectF text(rect.left() + 60, rect.top() + 8, rect.width() - 76, 20);
        painter.setPen(p.text.color());
        painter.setFont(sans(14, 600));
        const QString name = QString::fromStdString(user.name);
        // The font is set before this, since the elision measures with painter.font(); with
        // another font the name would be cut at the wrong place.
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(painter.font())
                             .elidedText(name.isEmpty() ? QString("(no name)") : name,
                                         Qt::ElideRight, text.width()));
        painter.setFont(sans(14));
        for (int line = 0; line < lines(index); ++line) {
            painter.setPen(p.text_secondary.color());
            painter.drawText(
                text.translated(0, 20 * (line + 1)), Qt::AlignLeft | Qt::AlignVCenter,
                QString("Row %1, line %2 of %3").arg(index).arg(line + 1).arg(lines(index)));
        }
    }

  private:
    // Multiplication and remainder go first, left to right: row 1 gives 7 % 4 = 3, so 4 lines. The
    // counts run 1, 4, 3, 2 and repeat, so neighbouring rows differ in height.
    static int lines(int index) { return 1 + index * 7 % 4; }
    std::vector<tamsel_proto::model::User> users_;
};

// A row list scrolled to its end, or a bottom-aligned list shorter than its viewport.
class RowListScene : public QWidget {
  public:
    explicit RowListScene(int count) : rows_(count) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // With 200 rows the list overflows and scrolls. With 3 the heights are 56, 116 and 96, 268
        // px in all, so a viewport of 420 keeps 152 px empty above them.
        list_ = new tamsel::ui::rows::RowList(rows_, tamsel::ui::rows::Alignment::Bottom, this);
        list_->set_fill(tamsel::theme::tokens().palette().surface.color());
        layout->addWidget(list_);
    }
    QSize sizeHint() const override { return {420, 420}; }

  private:
    SyntheticRows rows_;
    tamsel::ui::rows::RowList* list_;
};

constexpr const char* kMe = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";

// Message text of every block kind, mentions, links and a highlighted code block whose toolbar
// shows because the pointer rests on it; then a message of large emoji.
class Messages : public QWidget {
  public:
    Messages() {
        setAutoFillBackground(true);
        const auto& p = tamsel::theme::tokens().palette();
        // The text below mentions this id too, so the mention is one of the reader. value() relies
        // on kMe being a well-formed id.
        const auto me = tamsel_proto::ids::UserId::parse(kMe).value();
        tamsel::ui::markup::Context ctx;
        ctx.font = {tamsel::ui::markup::sans_family(), {}, 400, false};
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01");
        ctx.palette = &p;
        ctx.names = [me](const tamsel_proto::ids::UserId& id) -> std::optional<std::string> {
            if (id == me) return "Mara";
            return std::nullopt;
        };
        ctx.color = p.text;
        ctx.me = me;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        const std::string text = std::string("Morning <@") + kMe +
                                 "> and <!here>! The **release** is _almost_ ready, "
                                 "see <https://example.com/notes|the notes> and run `make check` "
                                 "first :rocket: ~~no rush~~\n"
                                 "> Ship it when the tests pass.\n"
                                 "> A quote line with <https://example.com|a link>\n"
                                 "1. build\n"
                                 "2. test\n"
                                 "\n"
                                 "- bullet one\n"
                                 "- bullet two\n"
                                 "```rust\n"
                                 "// counts words\n"
                                 "fn count<'a>(text: &'a str) -> Option<usize> {\n"
                                 "    let n = text.split(' ').count(); // 42\n"
                                 "    println!(\"{} words\", n);\n"
                                 "    Some(n + 0x1F)\n"
                                 "}\n"
                                 "```";
        message_ = new tamsel::ui::markup::MessageText(ctx, text);
        column->addWidget(message_);
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a02");
        column->addWidget(
            new tamsel::ui::markup::MessageText(ctx, ":tada: :rocket: \xF0\x9F\x91\x8D"));
        // A paragraph with a custom emoji takes the word-by-word flow.
        tamsel::ui::emoji::customs::CUSTOM.replace(
            {{"tamsel",
              {{},
               tamsel::ui::emoji::make_picture(
                   QImage(QStringLiteral(":/tamsel/brand/icon.png")))}}});
        // A new id for each message keeps their targets apart. This message is built after CUSTOM
        // has its entry, so that the name between colons can be found; the entry is shared state,
        // and the scene does not remove it.
        ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a03");
        column->addWidget(new tamsel::ui::markup::MessageText(
            ctx,
            "Custom emoji :tamsel: flow word by word, with a "
            "<https://example.com|link that opens> and `code :tamsel:` kept as text."));
        // Wrapping depends on the width, so sizeHint() asks the layout for its height at this same
        // 640.
        setFixedWidth(640);
    }

    QSize sizeHint() const override { return {640, layout()->heightForWidth(640)}; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Places the children now; without it the code block's rectangle could still be from
        // before the resize.
        layout()->activate();
        // Rest the pointer on the code block so that its toolbar shows.
        const auto* code = message_->body().targets().find(
            QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01-4-code"));
        // The 4 in the name matches the block's place counted from 0: paragraph, quote, numbered
        // list, bullets, code. If the name no longer fits the text, nothing is found here and the
        // toolbar is missing from the picture without an error.
        if (!code) return;
        const QPointF at = code->rect.center();
        QMouseEvent move(QEvent::MouseMove, at, message_->mapToGlobal(at), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(message_, &move);
    }

  private:
    tamsel::ui::markup::MessageText* message_ = nullptr;
};

// A made-up photograph: a sky, a sun and two hills, encoded as PNG.
std::vector<std::uint8_t> landscape(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(58, 96, 160));
    sky.setColorAt(1, QColor(238, 176, 120));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 226, 150));
    p.drawEllipse(QPointF(w * 0.7, h * 0.42), h * 0.12, h * 0.12);
    p.setBrush(QColor(60, 92, 70));
    p.drawEllipse(QPointF(w * 0.2, h * 1.15), w * 0.6, h * 0.55);
    p.setBrush(QColor(38, 66, 52));
    p.drawEllipse(QPointF(w * 0.85, h * 1.25), w * 0.55, h * 0.6);
    p.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

boost::asio::awaitable<tamsel_core::client::Outcome<std::vector<std::uint8_t>>> shot_fetch(
    tamsel_proto::ids::FileId id, std::optional<std::uint32_t>) {
    // The file whose id ends in 9 never arrives: its placeholder shows.
    if (id.bytes()[15] == 9) {
        co_return tamsel_proto::Err{tamsel_core::client::ClientError::not_connected()};
    }
    // Ignores the requested size and gives the full picture. The sizes must match those
    // ViewerScene announces: 900 by 1200 for id 2, 1600 by 1000 for the rest.
    co_return landscape(id.bytes()[15] == 2 ? 900 : 1600, id.bytes()[15] == 2 ? 1200 : 1000);
}

boost::asio::awaitable<tamsel_core::client::Outcome<std::filesystem::path>> no_copy(
    tamsel_proto::model::FileInfo) {
    co_return tamsel_proto::Err{tamsel_core::client::ClientError::not_connected()};
}

// The viewer over a window of the palette's background, which shows faintly through.
class ViewerScene : public QWidget {
  public:
    // Numbers stand for files: each becomes the last byte of an id, and that byte decides the
    // name, the size and what shot_fetch() delivers. The index picks the file shown and must be
    // less than the number of files.
    ViewerScene(std::vector<int> files, std::size_t index)
        : media_(shot_fetch, tamsel::ui::on_network()) {
        std::vector<tamsel_proto::model::FileInfo> infos;
        for (int n : files) {
            tamsel_proto::model::FileInfo f;
            tamsel_proto::ids::UuidBytes bytes{};
            bytes[15] = static_cast<std::uint8_t>(n);
            f.id = tamsel_proto::ids::FileId(bytes);
            f.name = n == 2 ? "team-offsite-2026-portrait.png"
                            : "IMG_2041 — the view from the ridge.png";
            f.width = n == 2 ? 900 : 1600;
            f.height = n == 2 ? 1200 : 1000;
            f.blurhash = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
            infos.push_back(f);
        }
        viewer_ = new tamsel::ui::viewer::Viewer(std::move(infos), index,
                                                 QStringLiteral("Ana Alves · 5m ago"), &media_,
                                                 {tamsel::ui::on_network(), no_copy}, this);
    }
    QSize sizeHint() const override { return {960, 640}; }
    // The shown picture has been decoded, or it is the one that never arrives.
    bool settled() const {
        // File 9 counts as settled at once; otherwise main() would wait its full limit for a fetch
        // that fails. For the others, decoded bytes are the sign that a picture has arrived.
        const auto& file = viewer_->files()[viewer_->index()];
        return file.id.bytes()[15] == 9 || media_.decoded_bytes() > 0;
    }

  protected:
    void resizeEvent(QResizeEvent*) override { viewer_->setGeometry(rect()); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& palette = tamsel::theme::tokens().palette();
        p.fillRect(rect(), palette.surface.color());
        p.fillRect(QRect(0, 0, 240, height()), palette.bg_muted.color());
        p.setPen(palette.text.color());
        p.setFont(tamsel::theme::ui_font());
        for (int i = 0; i < 6; ++i)
            p.drawText(QPointF(264, 120 + i * 64),
                       QStringLiteral("A message of the conversation behind the viewer"));
    }

  private:
    tamsel::ui::media::Media media_;
    tamsel::ui::viewer::Viewer* viewer_;
};

// Does not own its name: the pointer has to stay valid until the last picture is written. make is
// called once for each variant.
struct Scene {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

}  // namespace shots_main

// Exit codes: 0 when the pictures were written or help was asked for, 1 when at least one could
// not be saved, 2 for wrong arguments. A picture that cannot be saved does not stop the rest.
int main(int argc, char** argv) {
    using namespace shots_main;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "2", 0);
    constexpr std::string_view kUsage =
        "usage: tamsel-shots [folder]\n"
        "Renders the views, light and dark, into folder (build/shots by default).\n";
    // Looked at before Qt starts, so help and mistakes need neither a platform plugin nor fonts.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::cout << kUsage;
        return 0;
    }
    // An option is never taken for a folder to write into.
    if (argc > 2 || first.starts_with('-')) {
        std::cerr << kUsage;
        return 2;
    }
    const std::filesystem::path folder = argc > 1 ? argv[1] : "build/shots";
    // Creates missing parent folders too and accepts one that exists; a failure throws and ends
    // the run here.
    std::filesystem::create_directories(folder);

    // QApplication keeps references to the count and the arguments, so they must live as long as
    // it does. It gets just a program name, so Qt does not read the tool's own arguments.
    static char name[] = "tamsel-shots";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    // Platform and scale are read from the environment here, hence the two variables set at the
    // top; their last argument, 0, leaves a value already in place. At scale 2 a scene of 720 by
    // 560 becomes a picture of 1440 by 1120 pixels.
    QApplication application(qt_argc, qt_argv);
    // A style that Qt draws itself, so the controls do not take on the desktop's own look.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A failure is reported but not fatal: the pictures are still made, and the exit code does not
    // change.
    if (auto failed = tamsel::ui::markup::register_fonts()) std::cerr << *failed << "\n";
    tamsel::ui::markup::init_fonts();

    // Kept in a variable because the loop below stores pointers into its strings; a temporary
    // would leave them dangling.
    static const auto shell = tamsel::shots::shell_scenes();
    // The name becomes the file name, so two scenes with the same one would overwrite each other.
    // Entries hold makers, not widgets: nothing is built before the theme is chosen.
    std::vector<Scene> scenes = {
        {"markup", [] { return std::make_unique<Messages>(); }},
        {"small-buttons", [] { return std::make_unique<Buttons>(); }},
        {"shared-widgets", [] { return std::make_unique<SharedWidgets>(); }},
        {"row-list", [] { return std::make_unique<RowListScene>(200); }},
        {"row-list-short", [] { return std::make_unique<RowListScene>(3); }},
        {"viewer-one", [] { return std::make_unique<ViewerScene>(std::vector<int>{1}, 0); }},
        {"viewer-three",
         [] {
             // Index 1 is the second of three, file 2, so the portrait picture is shown with a
             // neighbour on each side.
             return std::make_unique<ViewerScene>(std::vector<int>{1, 2, 3}, 1);
         }},
        {"viewer-loading", [] { return std::make_unique<ViewerScene>(std::vector<int>{9}, 0); }},
        {"command-bar", [] { return std::make_unique<command_bar_scene::Scene>(""); }},
        {"command-bar-query", [] { return std::make_unique<command_bar_scene::Scene>("des"); }},
        {"sidebar", [] { return shots::sidebar_scene(shots::SidebarScene::Full); }},
        {"sidebar-collapsed", [] { return shots::sidebar_scene(shots::SidebarScene::Collapsed); }},
        {"sidebar-me-card", [] { return shots::sidebar_scene(shots::SidebarScene::MeCard); }},
        {"sidebar-huddle", [] { return shots::sidebar_scene(shots::SidebarScene::Huddle); }},
        {"timeline", tamsel::shots::timeline_conversation},
        {"timeline-intros", tamsel::shots::timeline_intros},
        {"timeline-history", tamsel::shots::timeline_history},
        {"message-rows", tamsel::shots::message_rows_scene},
        {"message-attachments", tamsel::shots::message_attachments_scene},
        {"message-previews", tamsel::shots::message_previews_scene},
        {"message-toolbar", tamsel::shots::message_toolbar_scene},
        {"message-edit", tamsel::shots::message_edit_scene},
        {"conversation-header", tamsel::shots::conversation_header_scene},
        {"conversation-typing", tamsel::shots::conversation_typing_scene},
        {"conversation-drop", tamsel::shots::conversation_drop_scene},
        {"conversation-huge", tamsel::shots::conversation_huge_scene},
        {"thread-panel", tamsel::shots::thread_beside_conversation},
        {"composer-chips", tamsel::shots::composer_chips_scene},
        {"composer-mention-menu", tamsel::shots::composer_mention_scene},
        {"composer-edit", tamsel::shots::composer_edit_scene},
        {"composer-uploads", tamsel::shots::composer_uploads_scene},
        {"composer-uploads-many", tamsel::shots::composer_uploads_many_scene},
        {"emoji-picker", tamsel::shots::emoji_picker_scene},
        {"emoji-editor", tamsel::shots::emoji_editor_scene},
        {"details-channel",
         [] { return tamsel::shots::details_scene(tamsel::shots::DetailsScene::Channel); }},
        {"details-direct",
         [] { return tamsel::shots::details_scene(tamsel::shots::DetailsScene::Direct); }},
        {"details-group",
         [] { return tamsel::shots::details_scene(tamsel::shots::DetailsScene::Group); }},
        {"details-pins",
         [] { return tamsel::shots::details_scene(tamsel::shots::DetailsScene::Pins); }},
        {"settings-general",
         [] { return tamsel::shots::settings_scene(tamsel::shots::SettingsScene::General); }},
        {"settings-notifications",
         [] { return tamsel::shots::settings_scene(tamsel::shots::SettingsScene::Notifications); }},
        {"settings-account",
         [] { return tamsel::shots::settings_scene(tamsel::shots::SettingsScene::Account); }},
        {"people-picker",
         [] { return tamsel::shots::people_scene(tamsel::shots::PeopleScene::Fresh); }},
        {"people-picker-full",
         [] { return tamsel::shots::people_scene(tamsel::shots::PeopleScene::Full); }},
        {"people-picker-adding",
         [] { return tamsel::shots::people_scene(tamsel::shots::PeopleScene::Adding); }},
        {"search-empty",
         [] { return tamsel::shots::search_scene(tamsel::shots::SearchScene::Empty); }},
        {"search-tips",
         [] { return tamsel::shots::search_scene(tamsel::shots::SearchScene::Tips); }},
        {"search-results",
         [] { return tamsel::shots::search_scene(tamsel::shots::SearchScene::Results); }},
        {"search-suggestions",
         [] { return tamsel::shots::search_scene(tamsel::shots::SearchScene::Suggestions); }},
        {"search-files",
         [] { return tamsel::shots::search_scene(tamsel::shots::SearchScene::Files); }},
        {"mini-window", tamsel::shots::mini_scene},
        {"stage-grid", [] { return tamsel::shots::stage_scene(tamsel::shots::StageScene::Grid); }},
        {"stage-share",
         [] { return tamsel::shots::stage_scene(tamsel::shots::StageScene::Share); }},
        {"stage-connecting",
         [] { return tamsel::shots::stage_scene(tamsel::shots::StageScene::Connecting); }},
    };
    for (const auto& [shell_name, make] : shell) scenes.push_back({shell_name.c_str(), make});
    // These lists already give names that fit a plain pointer, so no c_str() is needed; the maker
    // is copied before the temporary list goes.
    for (auto& [name, make] : tamsel::shots::home_scenes()) scenes.push_back({name, make});
    for (auto& [name, make] : tamsel::shots::onboarding_scenes()) scenes.push_back({name, make});
    for (auto& [name, make] : tamsel::shots::dialog_scenes()) scenes.push_back({name, make});
    int status = 0;
    for (const auto variant : {Variant::Light, Variant::Dark}) {
        // Comes before make(), because scenes such as Buttons and Messages take their colours
        // while being built.
        tamsel::theme::apply_variant(variant);
        for (const auto& scene : scenes) {
            // Destroyed at the end of each round, before the next scene is built, so what a
            // destructor puts back, such as the recent searches, is in order for its successor.
            auto widget = scene.make();
            widget->resize(widget->sizeHint());
            // Shown, so that queued layout work (a list showing its scroll bar) runs first.
            widget->show();
            // Also runs calls that were queued during building, such as the typing in the search
            // suggestions.
            QApplication::processEvents();
            // Pictures arrive and decode off the UI thread.
            if (auto* viewer = dynamic_cast<ViewerScene*>(widget.get())) {
                // Waits at most 500 times 10 ms, about five seconds, and then takes the picture as
                // it is. The sleep leaves time to the other threads; processEvents() takes in what
                // they finished.
                for (int i = 0; i < 500 && !viewer->settled(); ++i) {
                    QThread::msleep(10);
                    QApplication::processEvents();
                }
                QApplication::processEvents();
            }
            // A scene can opt in to the same wait by also deriving from Settling; for others the
            // cast gives null and the picture is taken without it.
            if (auto* settling = dynamic_cast<tamsel::shots::Settling*>(widget.get())) {
                for (int i = 0; i < 500 && !settling->settled(); ++i) {
                    QThread::msleep(10);
                    QApplication::processEvents();
                }
                QApplication::processEvents();
            }
            const auto file = folder / (std::string(scene.name) +
                                        (variant == Variant::Dark ? "-dark.png" : "-light.png"));
            if (!widget->grab().save(QString::fromStdString(file.string()), "PNG")) {
                std::cerr << "could not write " << file << "\n";
                status = 1;
            } else {
                std::cout << file.string() << "\n";
            }
        }
    }
    // Comes after the loops, when the widgets that used the shared client are gone, and while the
    // application still exists.
    tamsel::shots::stop_offline_client();
    return status;
}

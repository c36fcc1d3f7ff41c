/*
 * Builds two scenes from pictures painted in memory and files written to a temporary folder of
 * this process: a pair of emoji pickers and a pair of custom-emoji editors. The folder is shared,
 * as the pickers keep their preferences there and the editors read their input files from it. The
 * picker scene fills the process-wide registry of custom emoji before it makes a picker, and
 * leaves the selection and the pointer to its show event. The editor scene does its work in the
 * constructor and drains the thread pool between steps, so that a load cannot finish after the
 * step that follows it.
 */
#include "shots/emoji_shots.hpp"

#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>

#include "app/theme.hpp"
#include "shots/composer_shots.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji_editor/emoji_editor.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/rows/row_list.hpp"
#include "ui/shadow.hpp"

namespace tamsel::shots {
namespace emoji_shots_file {

namespace emoji = tamsel::ui::emoji;
namespace ep = tamsel::ui::emoji_picker;
namespace ed = tamsel::ui::emoji_editor;

// The pen is centred on the ellipse's edge, so the inset has to exceed half the pen's width or the
// ring is cut off. At side 48 the inset is 3.84 and half the pen 2.4, which leaves 1.44 px clear
// around the ring.
QImage disc(int side, QColor colour, QColor ring) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(QPen(ring, side / 10.0));
    p.drawEllipse(QRectF(side * 0.08, side * 0.08, side * 0.84, side * 0.84));
    return image;
}

std::filesystem::path scene_folder() {
    static const auto folder = [] {
        // The process id keeps two runs at the same time from writing into each other's files.
        auto path = std::filesystem::temp_directory_path() /
                    ("tamsel-shots-" + std::to_string(QCoreApplication::applicationPid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Static because the pickers are handed the cell's address, so it has to outlive both of them.
prefs::Cell& scene_prefs() {
    static prefs::Cell cell([] { return scene_folder() / "prefs.json"; });
    return cell;
}

void register_customs() {
    emoji::Registry::Map map;
    const std::pair<const char*, QColor> customs[] = {
        {"party-parrot", QColor(0xd9, 0x82, 0x2b)}, {"shipit", QColor(0x2f, 0x7a, 0x5c)},
        {"tamsel", QColor(0xb1, 0x34, 0x43)},       {"this-is-fine", QColor(0xe8, 0xbf, 0x5a)},
        {"loading", QColor(0x5c, 0xc8, 0xf0)},
    };
    for (const auto& [name, colour] : customs) {
        emoji::Custom c;
        // One emoji whose picture has not loaded: its placeholder shows.
        if (std::string(name) != "loading")
            c.picture = emoji::make_picture(disc(48, colour, colour.darker(140)));
        map.emplace(name, std::move(c));
    }
    // Replaces the whole set instead of adding to it, so building the scene twice gives the same
    // customs.
    emoji::customs::CUSTOM.replace(std::move(map));
}

class PickerScene : public QWidget {
  public:
    PickerScene() {
        register_customs();
        // Both pickers get this one cell, so tone and use counts are put to known values before
        // either is built.
        scene_prefs().update([](prefs::Prefs& p) {
            p.skin_tone = 0;
            p.emoji_uses = {{":party-parrot:", 6, 0}, {":shipit:", 2, 0}};
        });
        const ep::Options options{nullptr, &scene_prefs()};
        auto* browse = new ep::EmojiPicker({}, this, options);
        browse->move(32, 24);
        browse_ = browse;
        auto* search = new ep::EmojiPicker({}, this, options);
        search->move(32 + ep::kWidth + 48, 24);
        search->search()->setText(QStringLiteral("hand"));
        for (int i = 0; i < 3; ++i) search->cycle_tone();
        search_ = search;
    }
    QSize sizeHint() const override { return {32 + 2 * ep::kWidth + 48 + 32, ep::kHeight + 72}; }

  protected:
    void showEvent(QShowEvent*) override {
        // Keys move a selection the person can see.
        browse_->step_rows(true);
        browse_->step_items(3);
        // The pointer over the fifth cell of the search results.
        if (const auto* cell = search_->cells().find(QStringLiteral("emoji-4"))) {
            // The point is in the viewport's own coordinates, where the cells are laid out.
            // sendEvent delivers before it returns, which is why an event on the stack is enough.
            QMouseEvent move(QEvent::MouseMove, cell->rect.center(), cell->rect.center(),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(search_->list()->viewport(), &move);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::tokens().palette().bg.color());
        p.setRenderHint(QPainter::Antialiasing);
        // The shadows lie outside the pickers, where a child cannot paint, so the parent draws
        // them before its children are painted on top.
        for (auto* child : findChildren<ep::EmojiPicker*>(Qt::FindDirectChildrenOnly))
            ui::paint_shadow(p, QRectF(child->geometry()), 10);
    }

  private:
    ep::EmojiPicker* browse_ = nullptr;
    ep::EmojiPicker* search_ = nullptr;
};

std::string png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class EditorScene : public QWidget {
  public:
    EditorScene() {
        const auto folder = scene_folder();
        const auto parrot = folder / "Party Parrot.png";
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // an editor opens the file.
        std::ofstream(parrot, std::ios::binary)
            << png_bytes(disc(128, QColor(0xd9, 0x82, 0x2b), QColor(0x8a, 0x5a, 0x00)));
        const auto notes = folder / "notes.txt";
        std::ofstream(notes, std::ios::binary) << "not a picture";

        held_ = new ed::EmojiEditor(offline_client(), {}, {}, this);
        held_->move(32, 32);
        held_->take(parrot);
        refused_ = new ed::EmojiEditor(offline_client(), {}, {}, this);
        refused_->move(32 + ed::kWidth + 48, 32);
        refused_->take(parrot);
        // Lets the parrot finish loading in both editors before the name is typed and the second
        // file is offered, so its result cannot overwrite either.
        settle();
        refused_->name_field()->setText(QStringLiteral(":Wave Hand:"));
        refused_->take(notes);
        settle();
    }
    QSize sizeHint() const override {
        return {32 + 2 * ed::kWidth + 48 + 32, held_->sizeHint().height() + 64};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& pal = theme::tokens().palette();
        p.fillRect(rect(), pal.bg.color());
        p.setRenderHint(QPainter::Antialiasing);
        // The overlay frame the editor sits in.
        for (QWidget* editor : {static_cast<QWidget*>(held_), static_cast<QWidget*>(refused_)}) {
            // A 1 px pen centred half a pixel outside the editor fills exactly the pixel next to
            // it: with the editor's left edge at 32, the line covers 31 to 32.
            const QRectF frame = QRectF(editor->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5);
            ui::paint_shadow(p, frame, 10);
            p.setPen(QPen(pal.border.color(), 1));
            p.setBrush(pal.surface.color());
            p.drawRoundedRect(frame, 10, 10);
        }
    }

  private:
    static void settle() {
        // The order matters: a result that a pool task posts to this thread is delivered by
        // processEvents, so the tasks have to be done first.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    ed::EmojiEditor* held_ = nullptr;
    ed::EmojiEditor* refused_ = nullptr;
};

}  // namespace emoji_shots_file

std::unique_ptr<QWidget> emoji_picker_scene() {
    using namespace emoji_shots_file;
    return std::make_unique<PickerScene>();
}

std::unique_ptr<QWidget> emoji_editor_scene() {
    using namespace emoji_shots_file;
    return std::make_unique<EditorScene>();
}

}  // namespace tamsel::shots

/*
 * Brings files and raw bytes into the composer as uploads, and lays out, scrolls and paints their
 * row. Paths are examined on a pool thread and come back in numbered batches, while bytes are
 * added at once; both end in add_upload(), then start_waiting(), a Changed event and
 * uploads_changed(). attachments_ does the adding, starting and removing, and ticker_ drives
 * repaints while transfers run. A handler of Changed may destroy the composer, so the code checks
 * a QPointer before it goes on.
 */
#include <cmath>

#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>

#include "ui/composer/composer_internal.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::composer {
// Batches may finish out of order but join in the order they were asked for. If batch 3 is done
// before batch 2, it waits in early_batches_; when 2 arrives, the loop joins 2 and then 3.
void Composer::add_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::uint64_t batch = next_batch_++;
    const QPointer<QObject> self(this);
    std::size_t pictures = 0;
    for (const auto& u : uploads_) pictures += u.picture.isNull() ? 0 : 1;
    // The min() keeps the unsigned subtraction from wrapping: with a limit of 10 and 12 pictures
    // it gives 10 - 10 = 0, not a huge number.
    const std::size_t left = uploads::kMaxPictures - std::min(pictures, uploads::kMaxPictures);
    QThreadPool::globalInstance()->start([self, batch, paths, left, closed = closed_] {
        auto found = std::make_shared<std::vector<uploads::Found>>(
            uploads::examine(paths, closed.get(), left));
        detail::post(self, [self, batch, found] {
            auto* composer = static_cast<Composer*>(self.data());
            composer->early_batches_.emplace(batch, std::move(*found));
            bool added = false;
            for (auto it = composer->early_batches_.begin();
                 it != composer->early_batches_.end() && it->first == composer->joined_batch_;
                 it = composer->early_batches_.erase(it)) {
                // Advances for a batch without files too, since later batches would otherwise wait
                // for it forever.
                ++composer->joined_batch_;
                for (auto& f : it->second) {
                    uploads::Upload u;
                    u.name = std::move(f.name);
                    u.mime = uploads::mime_for(u.name);
                    u.size = f.size;
                    u.path = std::filesystem::path(f.path);
                    u.picture = std::move(f.picture);
                    composer->add_upload(std::move(u));
                    added = true;
                }
            }
            // Nothing joined, either because an earlier batch is still out or because no file was
            // found, so there is no change to report.
            if (!added) return;
            composer->start_waiting();
            const QPointer<Composer> alive(composer);
            composer->emit_event(ce::Changed{});
            if (alive) composer->uploads_changed();
        });
    });
}

void Composer::add_bytes(std::string name, std::string mime, std::vector<std::uint8_t> bytes) {
    uploads::Upload u;
    u.name = std::move(name);
    u.mime = std::move(mime);
    u.size = bytes.size();
    // Must read the bytes before the next line moves them away, as must the size above.
    u.picture = uploads::thumbnail(bytes);
    u.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    add_upload(std::move(u));
    start_waiting();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (self) uploads_changed();
}

// Clears the notice but announces nothing, so that a batch of many files leads to one Changed
// event and one new layout.
void Composer::add_upload(uploads::Upload upload) {
    attachments_->add(std::move(upload));
    set_notice(std::nullopt);
}

void Composer::choose_files() {
    auto* dialog = new QFileDialog(window());
    dialog->setObjectName(QStringLiteral("attach-chooser"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Share"));
    // open() returns at once, so the dialog has to delete itself when it closes. With this as the
    // connection's context, a composer destroyed meanwhile isn't called.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(files.size()));
        // Paths travel as bytes in the file system's encoding, not as display text.
        for (const QString& f : files) paths.push_back(QFile::encodeName(f).toStdString());
        add_paths(paths);
    });
    dialog->open();
}

void Composer::start_waiting() {
    // The ticker is started only if it isn't running, because starting an active QTimer would
    // restart its interval.
    if (attachments_->start_waiting() && !ticker_->isActive()) ticker_->start();
}

void Composer::transfer_ended() {
    start_waiting();
    update();
    // Last: a send that waited for this upload may go now, and its owner may close the composer.
    uploads_settled();
}

void Composer::remove_upload(std::uint64_t id) {
    // An unknown id, such as that of an upload already removed, changes nothing and sends no
    // event.
    if (!attachments_->remove(id)) return;
    set_notice(std::nullopt);
    start_waiting();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (self) uploads_changed();
}

bool Composer::ticking() const {
    return ticker_->isActive();
}

void Composer::tick() {
    // Repaints before the check, so that the final state is drawn even on the tick that stops the
    // ticker.
    update();
    if (!attachments_->running()) ticker_->stop();
}

void Composer::uploads_changed() {
    // Records the new height first, so that the resizeEvent() set off by this doesn't announce it
    // a second time.
    shown_uploads_height_ = uploads_height();
    uploads_scroll_ = std::clamp(uploads_scroll_, 0.0, max_scroll());
    place_text_area();
    updateGeometry();
    update();
    Q_EMIT resized();
}

uploads::RowLayout Composer::row_layout() const {
    return uploads::row_layout(uploads_, width());
}

int Composer::uploads_height() const {
    if (uploads_.empty()) return 0;
    // Rounded up to whole pixels, so that a row 57.2 high gets 58 and isn't overlapped by the text
    // area.
    return static_cast<int>(std::ceil(row_layout().height));
}

double Composer::max_scroll() const {
    if (uploads_.empty()) return 0;
    const auto layout = row_layout();
    // Content 150 high in a row of 100 can scroll by 50; content that fits gives 0.
    return std::max(0.0, layout.content - layout.height);
}

void Composer::uploads_row(QPainter& p) {
    if (uploads_.empty()) return;
    const auto& pal = colours();
    const auto layout = row_layout();
    p.save();
    // Set before the translation, so the clip stays on the visible row while the chips move under
    // it.
    p.setClipRect(QRectF(0, 0, width(), layout.height));
    p.translate(0, -uploads_scroll_);
    std::size_t i = 0;
    // The visible part in scrolled coordinates: an offset of 40 and a height of 100 give 40 to
    // 140.
    const QRectF shown(0, uploads_scroll_, width(), layout.height);
    for (const auto& placed : layout.items) {
        const auto& u = uploads_[i++];
        // Grown 6 up and to the right for the remove button, so a chip just outside the row is
        // still drawn when its button may reach in.
        if (!placed.wrapper.adjusted(0, -6, 6, 0).intersects(shown)) continue;
        uploads::chip(p, pal, u, placed.wrapper);
        const QRectF group = placed.wrapper.united(placed.remove);
        // pointer_ is in widget coordinates and the layout isn't scrolled, so the offset is added
        // back before the test.
        if (pointer_ && group.contains(*pointer_ + QPointF(0, uploads_scroll_)))
            uploads::remove_button(p, pal, placed.remove);
    }
    p.restore();
}

}  // namespace tamsel::ui::composer

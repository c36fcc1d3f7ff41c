#include <cmath>

#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>

#include "ui/composer/composer_internal.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::composer {
namespace {

using tamsel_core::client::ClientError;
using tamsel_core::client::Outcome;

}  // namespace

void Composer::add_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::uint64_t batch = next_batch_++;
    const QPointer<QObject> self(this);
    std::size_t pictures = 0;
    for (const auto& u : uploads_) pictures += u.picture.isNull() ? 0 : 1;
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
    u.picture = uploads::thumbnail(bytes);
    u.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    add_upload(std::move(u));
    start_waiting();
    const QPointer<Composer> self(this);
    emit_event(ce::Changed{});
    if (self) uploads_changed();
}

void Composer::add_upload(uploads::Upload upload) {
    upload.id = ++next_upload_;
    uploads_.push_back(std::move(upload));
    set_notice(std::nullopt);
}

void Composer::choose_files() {
    auto* dialog = new QFileDialog(window());
    dialog->setObjectName(QStringLiteral("attach-chooser"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Share"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        std::vector<std::string> paths;
        paths.reserve(static_cast<std::size_t>(files.size()));
        for (const QString& f : files) paths.push_back(QFile::encodeName(f).toStdString());
        add_paths(paths);
    });
    dialog->open();
}

bool Composer::start_upload(uploads::Upload& upload) {
    upload.started = true;
    auto progress = [sent = upload.sent](std::uint64_t total) {
        sent->store(total, std::memory_order_relaxed);
    };
    auto work = options_.send ? options_.send(upload, std::move(progress))
                : upload.path ? client_.upload_file(*upload.path, upload.name, upload.mime,
                                                    std::move(progress), upload.cancel)
                              : client_.upload(upload.name, upload.mime, *upload.bytes,
                                               std::move(progress), upload.cancel);
    const std::uint64_t id = upload.id;
    const bool queued = spawn(this, client_, std::move(work),
                              [this, id](Outcome<FileInfo> result) { finish_upload(id, result); });
    if (!queued) upload.state = us::Failed{std::string(uploads::kUploadFailed)};
    return queued;
}

void Composer::start_waiting() {
    std::size_t running = 0;
    for (const auto& u : uploads_)
        if (u.started && uploads::uploading(u)) ++running;
    for (auto& u : uploads_) {
        if (running >= kParallelUploads) break;
        if (u.started || !uploads::uploading(u)) continue;
        if (start_upload(u)) ++running;
    }
    if (running > 0 && !ticker_->isActive()) ticker_->start();
}

void Composer::finish_upload(std::uint64_t id, const Outcome<FileInfo>& result) {
    const auto it = std::find_if(uploads_.begin(), uploads_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    // A removed upload's answer is dropped.
    if (it != uploads_.end() && uploads::uploading(*it)) {
        if (result) {
            it->state = us::Done{result.value()};
        } else {
            const auto& e = result.error();
            const auto* invalid = e.kind == ClientError::Kind::Rpc && e.rpc
                                      ? std::get_if<tamsel_proto::rpc::rpc_error::Invalid>(&*e.rpc)
                                      : nullptr;
            it->state =
                us::Failed{invalid ? invalid->message : std::string(uploads::kUploadFailed)};
        }
    }
    start_waiting();
    update();
    // Last: a send that waited for this upload may go now, and its owner may close the composer.
    uploads_settled();
}

void Composer::remove_upload(std::uint64_t id) {
    const auto it = std::find_if(uploads_.begin(), uploads_.end(),
                                 [&](const uploads::Upload& u) { return u.id == id; });
    if (it == uploads_.end()) return;
    it->cancel.cancel();
    uploads_.erase(it);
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
    update();
    const bool running =
        std::any_of(uploads_.begin(), uploads_.end(),
                    [](const uploads::Upload& u) { return u.started && uploads::uploading(u); });
    if (!running) ticker_->stop();
}

void Composer::uploads_changed() {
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
    return static_cast<int>(std::ceil(row_layout().height));
}

double Composer::max_scroll() const {
    if (uploads_.empty()) return 0;
    const auto layout = row_layout();
    return std::max(0.0, layout.content - layout.height);
}

void Composer::uploads_row(QPainter& p) {
    if (uploads_.empty()) return;
    const auto& pal = colours();
    const auto layout = row_layout();
    p.save();
    p.setClipRect(QRectF(0, 0, width(), layout.height));
    p.translate(0, -uploads_scroll_);
    std::size_t i = 0;
    const QRectF shown(0, uploads_scroll_, width(), layout.height);
    for (const auto& placed : layout.items) {
        const auto& u = uploads_[i++];
        if (!placed.wrapper.adjusted(0, -6, 6, 0).intersects(shown)) continue;
        uploads::chip(p, pal, u, placed.wrapper);
        const QRectF group = placed.wrapper.united(placed.remove);
        if (pointer_ && group.contains(*pointer_ + QPointF(0, uploads_scroll_)))
            uploads::remove_button(p, pal, placed.remove);
    }
    p.restore();
}

}  // namespace tamsel::ui::composer

#include "ui/bookmarks/bookmark_editor.hpp"

#include <QPainter>

#include "ui/names/names.hpp"

namespace tamsel::ui::bookmarks {
namespace {

using tamsel_core::client::Client;
namespace model = tamsel_proto::model;

constexpr double kLabel = 18;

}  // namespace

Calls Calls::of(const Client& client) {
    Calls c;
    c.add = [client](ids::ChannelId channel, std::string url, std::string title) {
        return client.add_bookmark(channel, std::move(url), std::move(title));
    };
    c.update = [client](ids::ChannelId channel, ids::BookmarkId id, std::string url,
                        std::string title) {
        return client.update_bookmark(channel, id, std::move(url), std::move(title));
    };
    c.remove = [client](ids::ChannelId channel, ids::BookmarkId id) {
        return client.remove_bookmark(channel, id);
    };
    return c;
}

BookmarkEditor::BookmarkEditor(const Client& client, const ids::ChannelId& channel,
                               std::optional<ids::BookmarkId> bookmark,
                               const session::OverlaySpec::Bookmark& start,
                               session::Sink<overlay::OverlayEvent> events, Options options)
    : form::Dialog(QStringLiteral("bookmark-editor"), 460, std::move(events)),
      client_(client),
      calls_(options.calls ? *options.calls : Calls::of(client)),
      read_(options.read_store ? options.read_store : form::engine_reader(client)),
      channel_(channel),
      bookmark_(bookmark) {
    link_ = make_input(QStringLiteral("bookmark-link"),
                       QString::fromUtf8(session::kLinkPlaceholder), form::qt(start.url));
    title_ = make_input(QStringLiteral("bookmark-title"),
                        QString::fromUtf8(session::kLinkTitlePlaceholder), form::qt(start.title));
    title_->setCursorPosition(0);
    link_->setCursorPosition(0);
    setFocusProxy(link_);
    if (!options.read_store) watch(client);
    refresh();
    link_->setFocus(Qt::OtherFocusReason);
}

form::Header BookmarkEditor::header() const {
    std::string name;
    read_([&](const tamsel_core::store::Store& store) {
        const auto* state = store.channels.find(channel_);
        if (!state) return;
        const auto kind = state->channel.kind;
        if (kind == model::ChannelKind::Public || kind == model::ChannelKind::Private)
            name = "#" + state->channel.name;
        else
            name = names::conversation(store, state->channel);
    });
    return {bookmark_ ? QStringLiteral("Edit bookmark") : QStringLiteral("Add a bookmark"),
            QStringLiteral("Kept at the top of ") + form::qt(name) +
                QStringLiteral(" for everyone in it"),
            QStringLiteral("bookmark-close")};
}

double BookmarkEditor::lay_out_body(double top, double left, double width) {
    double y = top + 8;
    link_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(link_, QRectF(left, y, width, form::kInputHeight), {"icons/link.svg", {}});
    y += form::kInputHeight + 16;
    title_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(title_, QRectF(left, y, width, form::kInputHeight));
    y += form::kInputHeight;
    error_rect_ = {};
    if (error_) {
        y += 16;
        const QString text = form::qt(*error_);
        const double h = lines_height(text, 12, 16, width);
        error_rect_ = QRectF(left, y, width, h);
        y += h;
    }
    return y + 20;
}

void BookmarkEditor::paint_body(QPainter& p, const theme::Palette& palette) const {
    paint_label(p, link_label_, QStringLiteral("Link"), palette);
    paint_label(p, title_label_, QStringLiteral("Title"), palette, QStringLiteral("(optional)"));
    if (error_) paint_lines(p, error_rect_, form::qt(*error_), 12, 16, palette.danger.color());
}

form::Footer BookmarkEditor::footer() {
    form::Footer f;
    if (bookmark_)
        f.left = form::Control{QStringLiteral("bookmark-remove"), QStringLiteral("Remove"), true,
                               [this] { remove(); }};
    f.buttons.push_back({QStringLiteral("bookmark-cancel"), QStringLiteral("Cancel"),
                         form::Style::Outline, true, false, [this] { close_dialog(); }});
    f.buttons.push_back({QStringLiteral("bookmark-save"),
                         bookmark_ ? QStringLiteral("Save") : QStringLiteral("Add"),
                         form::Style::Primary, !busy_ && !link_->text().trimmed().isEmpty(), busy_,
                         [this] { submit(); }});
    return f;
}

void BookmarkEditor::on_edited(QLineEdit*) {
    error_.reset();
    refresh();
}

void BookmarkEditor::submit() {
    const std::string url = link_->text().trimmed().toStdString();
    if (url.empty() || busy_) return;
    std::string title = title_->text().trimmed().toStdString();
    // The link goes as typed: no scheme is added, and opening it is filtered elsewhere.
    if (bookmark_)
        finish(calls_.update(channel_, *bookmark_, url, std::move(title)));
    else
        finish(calls_.add(channel_, url, std::move(title)));
}

void BookmarkEditor::remove() {
    if (!bookmark_ || busy_) return;
    finish(calls_.remove(channel_, *bookmark_));
}

void BookmarkEditor::finish(Done work) {
    close_after(client_, std::move(work), {busy_, error_, kSaveFailed});
}

std::unique_ptr<session::View> make_view(const Client& client, const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events) {
    const auto& kind = std::get<overlay::kind::Bookmark>(spec.kind);
    return std::make_unique<form::DialogView>(new BookmarkEditor(
        client, kind.channel, kind.id, spec.bookmark.value_or(session::OverlaySpec::Bookmark{}),
        std::move(events)));
}

}  // namespace tamsel::ui::bookmarks

/*
 * Lets a person add, change or remove one bookmark of a conversation through three replaceable
 * calls. Typed text runs through stored_link twice, once during layout to show what would be kept
 * and once in submit() to build the request, so the hint and the request agree. submit() and
 * remove() both refuse to start while busy_ is set, and hand their awaitable to finish(), which
 * passes it to close_after together with busy_ and error_. Layout, painting and the footer read
 * those two fields back.
 */
#include "ui/bookmarks/bookmark_editor.hpp"

#include <QPainter>

#include "ui/names/names.hpp"

namespace tamsel::ui::bookmarks {
namespace {

using tamsel_core::client::Client;
namespace model = tamsel_proto::model;

constexpr double kLabel = 18;

}  // namespace

// Each lambda keeps its own copy of the client, so the calls stay usable after the reference
// passed in here is gone.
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

namespace {

// "mailto:" or "https:", not a host with its port ("example.com:8080").
bool names_scheme(std::string_view link) {
    const auto colon = link.find(':');
    // A scheme needs something before its colon, so "docs.example.com" and ":80" both end here.
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!alpha(link[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = link[i];
        if (!alpha(c) && !digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    std::size_t end = colon + 1;
    while (end < link.size() && digit(link[end])) ++end;
    const bool port = end > colon + 1 && (end == link.size() || link[end] == '/' ||
                                          link[end] == '?' || link[end] == '#');
    return !port;
}

}  // namespace

std::string stored_link(std::string_view typed) {
    // Trimming through QString drops Unicode white space as well as ASCII blanks.
    const QString trimmed =
        QString::fromUtf8(typed.data(), static_cast<qsizetype>(typed.size())).trimmed();
    std::string link = trimmed.toStdString();
    if (link.empty() || names_scheme(link)) return link;
    // "//example.com/a" already has its slashes and lacks only the scheme; the last line would
    // give it four slashes.
    if (link.starts_with("//")) return "https:" + link;
    return "https://" + link;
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
    // Back to the start, so a long title or link shows its beginning rather than its end.
    title_->setCursorPosition(0);
    link_->setCursorPosition(0);
    setFocusProxy(link_);
    // A reader passed in the options replaces the engine's store, so the engine is watched only
    // when it is the source of the data.
    if (!options.read_store) watch(client);
    refresh();
    link_->setFocus(Qt::OtherFocusReason);
}

form::Header BookmarkEditor::header() const {
    std::string name;
    // The lambda fills the local name and the text is built right after, so the reader has to run
    // it before returning. The name stays empty when the store does not hold the channel.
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

// Places the parts from the top down and returns the y below them. Hint and error take room only
// when they have text. With top at 0 the link field starts at 8 + 18 + 6 = 32, and a hint 16 px
// high pushes what follows down by 22.
double BookmarkEditor::lay_out_body(double top, double left, double width) {
    double y = top + 8;
    link_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(link_, QRectF(left, y, width, form::kInputHeight), {"icons/link.svg", {}});
    y += form::kInputHeight;
    // A link without a scheme is kept with "https://" in front: the editor says so.
    const std::string typed = link_->text().trimmed().toStdString();
    // Both sides are already trimmed, so blanks around a full link cause no hint;
    // "docs.example.com" does, since its stored form differs.
    const std::string stored = stored_link(typed);
    hint_ = stored == typed ? QString() : QStringLiteral("Saved as ") + form::qt(stored);
    hint_rect_ = {};
    if (!hint_.isEmpty()) {
        const double h = lines_height(hint_, 12, 16, width);
        hint_rect_ = QRectF(left, y + 6, width, h);
        y += 6 + h;
    }
    y += 16;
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
    // The 12 and 16 must match those given to lines_height in lay_out_body, or the text would not
    // fit its rectangle.
    if (!hint_.isEmpty()) paint_lines(p, hint_rect_, hint_, 12, 16, palette.text_muted.color());
    if (error_) paint_lines(p, error_rect_, form::qt(*error_), 12, 16, palette.danger.color());
}

form::Footer BookmarkEditor::footer() {
    form::Footer f;
    if (bookmark_)
        f.left = form::Control{QStringLiteral("bookmark-remove"), QStringLiteral("Remove"), true,
                               [this] { remove(); }};
    f.buttons.push_back({QStringLiteral("bookmark-cancel"), QStringLiteral("Cancel"),
                         form::Style::Outline, true, false, [this] { close_dialog(); }});
    // The button is off for a blank link or a running request. submit() repeats both tests because
    // Enter reaches it without the button.
    f.buttons.push_back({QStringLiteral("bookmark-save"),
                         bookmark_ ? QStringLiteral("Save") : QStringLiteral("Add"),
                         form::Style::Primary, !busy_ && !link_->text().trimmed().isEmpty(), busy_,
                         [this] { submit(); }});
    return f;
}

void BookmarkEditor::on_edited(QLineEdit*) {
    // The old failure goes before the refresh, so a new layout no longer keeps room for it.
    error_.reset();
    refresh();
}

void BookmarkEditor::submit() {
    const std::string url = stored_link(link_->text().toStdString());
    if (url.empty() || busy_) return;
    std::string title = title_->text().trimmed().toStdString();
    // A link with a scheme goes as typed; the server decides what it takes, and opening it is
    // filtered elsewhere.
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
    // std::get throws when the spec holds another kind, so call this for bookmark overlays only. A
    // spec without start values opens with empty fields.
    const auto& kind = std::get<overlay::kind::Bookmark>(spec.kind);
    return std::make_unique<form::DialogView>(new BookmarkEditor(
        client, kind.channel, kind.id, spec.bookmark.value_or(session::OverlaySpec::Bookmark{}),
        std::move(events)));
}

}  // namespace tamsel::ui::bookmarks

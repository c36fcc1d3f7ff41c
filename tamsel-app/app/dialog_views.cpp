#include "app/dialog_views.hpp"

#include <QPointer>
#include <QWidget>

#include "ui/bookmarks/bookmark_editor.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/invite/invite.hpp"
#include "ui/new_channel/new_channel.hpp"
#include "ui/overlay/popover.hpp"
#include "ui/status/status_editor.hpp"

namespace tamsel::app {
namespace {

// The status editor's emoji button opens the window's emoji picker as a popover below the
// button's place. The editor closes a picker by deleting the widget it was handed; the picker
// itself belongs to the popover host, so the editor gets a stand-in whose end closes the
// popover, if that is still the one showing.
QWidget* open_emoji_picker(QWidget* parent, QPoint at,
                           std::function<void(std::optional<std::string>)> done) {
    auto* picker = ui::emoji_picker::show_picker(parent, QRect(at, QSize(1, 1)),
                                                 ui::overlay::Side::Below, std::move(done));
    auto* handle = new QWidget(parent);
    handle->setFixedSize(0, 0);
    handle->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPointer<QWidget> card = picker->parentWidget();
    QPointer<QWidget> window = parent->window();
    QObject::connect(handle, &QObject::destroyed, [card, window] {
        if (card && window && ui::overlay::open_popover(window) == card)
            ui::overlay::close_popover(window);
    });
    return handle;
}

}  // namespace

std::unique_ptr<session::View> DialogViews::operator()(const ui::overlay::kind::Bookmark&) const {
    return ui::bookmarks::make_view(client, spec, events);
}

std::unique_ptr<session::View> DialogViews::operator()(const ui::overlay::kind::SetStatus&) const {
    return ui::status::make_view(client, spec, events, open_emoji_picker);
}

std::unique_ptr<session::View> DialogViews::operator()(const ui::overlay::kind::Group&) const {
    return ui::group_editor::make_view(client, spec, events);
}

std::unique_ptr<session::View> DialogViews::operator()(const ui::overlay::kind::NewChannel&) const {
    return ui::new_channel::make_view(client, events);
}

std::unique_ptr<session::View> DialogViews::operator()(const ui::overlay::kind::Invite&) const {
    return ui::invite::make_view(client, events);
}

}  // namespace tamsel::app

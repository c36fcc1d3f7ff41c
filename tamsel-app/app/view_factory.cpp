/*
 * Builds the concrete views behind the session's interfaces. AppFactory receives each request,
 * constructs the matching view and passes the event sink on, so that the view reports straight to
 * the session. Overlays are chosen by visiting the request's kind with OverlayViews, except the
 * picture viewer, which needs the media cache as well and has its own path through ViewerOverlay.
 * AppMedia sits between the session and the real picture cache and is what the session hands back
 * in when it asks for views that show pictures.
 */
#include "app/view_factory.hpp"

#include <unordered_map>

#include "app/app.hpp"
#include "app/dialog_views.hpp"
#include "ui/browser/channel_browser.hpp"
#include "ui/command_bar/command_bar.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/directory/directory_list.hpp"
#include "ui/emoji/picture.hpp"
#include "ui/emoji_editor/emoji_editor.hpp"
#include "ui/home/home_list.hpp"
#include "ui/media/media.hpp"
#include "ui/people/people_picker.hpp"
#include "ui/search/search_view.hpp"
#include "ui/thread/thread_panel.hpp"
#include "ui/viewer/viewer.hpp"

namespace tamsel::app {
namespace {

using tamsel_core::client::Client;

// The session's picture cache over the window's real one: custom emoji get their decoded
// image, one handle per decoded picture, so that asking again hands out the same handle.
class AppMedia : public session::Media {
  public:
    // Passes the inner cache's changed signal on as its own, so that listeners need to know only
    // the session's interface.
    explicit AppMedia(const Client& client) : cache_(client) {
        connect(&cache_, &ui::media::Media::changed, this, &session::Media::changed);
    }
    ui::emoji::PictureHandle picture(const session::model::FileInfo& file,
                                     std::uint32_t size) override {
        const int side = static_cast<int>(size);
        QImage image = cache_.image(file, size, QSize(side, side));
        // With no image there is no handle either. Returning before the map is touched keeps an
        // earlier handle in place and adds no empty entry; the next call simply asks the cache
        // again.
        if (image.isNull()) return nullptr;
        auto& held = handles_[file.id];
        // QImage's cacheKey identifies its contents, so a different key means another decoded
        // image and a new handle. There is one slot per file whatever the size, so the newest
        // image replaces the one before. The key is read before the image is moved away, which is
        // sound because a braced list is evaluated from left to right.
        if (!held.second || held.first != image.cacheKey())
            held = {image.cacheKey(), ui::emoji::make_picture(std::move(image))};
        return held.second;
    }
    ui::media::Media* cache() override { return &cache_; }

  private:
    ui::media::Media cache_;
    // Maps a file to the key of the image its handle was made from, and the handle itself.
    std::unordered_map<session::ids::FileId, std::pair<qint64, ui::emoji::PictureHandle>> handles_;
};

// The picture viewer as an overlay: its close request closes the overlay.
class ViewerOverlay : public session::View {
  public:
    // Takes its pictures, start index and caption from the spec, and the real cache from the media
    // object. The widget is made without a parent here.
    ViewerOverlay(const Client& client, session::Media& media, const session::OverlaySpec& spec,
                  session::Sink<ui::overlay::OverlayEvent> events)
        : viewer_(new ui::viewer::Viewer(spec.pictures, spec.index,
                                         QString::fromStdString(spec.caption), media.cache(),
                                         ui::viewer::Files::of(client))) {
        // The viewer is both sender and context, so the connection and the sink moved into it live
        // exactly as long as the widget.
        QObject::connect(viewer_, &ui::viewer::Viewer::close_requested, viewer_,
                         [events = std::move(events)] { events(ui::overlay::event::Close{}); });
        viewer_->setFocusPolicy(Qt::StrongFocus);
        // The widget is not on screen yet: Qt remembers the request and gives it the focus once it
        // is shown, so keys work without a click.
        viewer_->setFocus(Qt::OtherFocusReason);
    }
    // A parent widget may have deleted the viewer first. QPointer is null then, and deleting null
    // does nothing.
    ~ViewerOverlay() override { delete viewer_.data(); }
    ViewerOverlay(const ViewerOverlay&) = delete;
    ViewerOverlay& operator=(const ViewerOverlay&) = delete;
    QWidget* widget() override { return viewer_; }

  private:
    QPointer<ui::viewer::Viewer> viewer_;
};

// Makes the overlay for its kind of request, one maker for each kind: a kind without one does
// not compile.
struct OverlayViews : DialogViews {
    using DialogViews::operator();
    using Made = std::unique_ptr<session::View>;

    // The tag parameter only selects the overload; what the view needs comes from the base's
    // fields. Before the application is installed there are no keys to pass, and the view gets
    // null.
    Made operator()(const ui::overlay::kind::CommandBar&) const {
        return ui::command_bar::make_view(client, spec, events,
                                          app::installed() ? app::global().keys.get() : nullptr);
    }
    Made operator()(const ui::overlay::kind::BrowseChannels&) const {
        return ui::browser::make_view(client, events);
    }
    Made operator()(const ui::overlay::kind::AddEmoji&) const {
        return ui::emoji_editor::make_view(client, events);
    }
    Made operator()(const ui::overlay::kind::NewMessage&) const {
        // Passes the whole kind variant, not just the matched alternative, so one people view
        // serves both this request and AddPeople below.
        return ui::people::make_view(client, spec.kind, events);
    }
    Made operator()(const ui::overlay::kind::AddPeople&) const {
        return ui::people::make_view(client, spec.kind, events);
    }
    // The viewer opens together with its pictures, through ViewFactory::viewer.
    Made operator()(const ui::overlay::kind::Viewer&) const { return nullptr; }
};

// Has no data members: each call makes a new object that the caller owns, and nothing is shared
// between the views except what the caller passes in.
class AppFactory : public session::ViewFactory {
  public:
    std::unique_ptr<session::Media> media(const Client& client) override {
        return std::make_unique<AppMedia>(client);
    }
    std::unique_ptr<session::ConversationView> conversation(
        const Client& client, session::Media& media, const session::ConversationSpec& spec,
        session::Sink<session::ConversationEvent> events) override {
        // The screen is a separate object behind the handle, and the sink goes to the screen.
        // Thread and details below are built the same way.
        return std::make_unique<ui::timeline::ConversationHandle>(
            new ui::timeline::ConversationScreen(client, media, spec, std::move(events)));
    }
    std::unique_ptr<session::ThreadPanel> thread(
        const Client& client, session::Media& media, const session::ThreadSpec& spec,
        session::Sink<session::ThreadEvent> events) override {
        return std::make_unique<ui::thread::ThreadHandle>(
            new ui::thread::ThreadPanel(client, media, spec, std::move(events)));
    }
    std::unique_ptr<session::HomeList> home(const Client& client, session::HomeTab tab,
                                            session::Sink<session::HomeEvent> events) override {
        return std::make_unique<ui::home::HomeList>(client, tab, std::move(events));
    }
    std::unique_ptr<session::SearchView> search(
        const Client& client, session::Media& media,
        session::Sink<session::SearchEvent> events) override {
        ui::search::Options options;
        // A borrowed pointer: the application keeps ownership of the keys, so the view must not
        // delete them.
        options.keys = app::installed() ? app::global().keys.get() : nullptr;
        return std::make_unique<ui::search::SearchView>(client, media, std::move(events),
                                                        std::move(options));
    }
    std::unique_ptr<session::DirectoryList> directory(
        const Client& client, session::Sink<session::DirectoryEvent> events) override {
        return std::make_unique<ui::directory::DirectoryList>(
            client, std::move(events), app::installed() ? app::global().keys.get() : nullptr);
    }
    std::unique_ptr<session::DetailsPanel> details(
        const Client& client, const session::ids::ChannelId& channel,
        session::Sink<session::DetailsEvent> events) override {
        return std::make_unique<ui::details::DetailsHandle>(
            new ui::details::DetailsPanel(client, channel, std::move(events)));
    }
    std::unique_ptr<session::View> overlay(
        const Client& client, const session::OverlaySpec& spec,
        session::Sink<ui::overlay::OverlayEvent> events) override {
        // The inner braces fill the DialogViews base and the outer ones the visitor, a temporary
        // that is gone when this call returns. A Viewer kind sent this way yields null.
        return std::visit(OverlayViews{{client, spec, events}}, spec.kind);
    }
    std::unique_ptr<session::View> viewer(
        const Client& client, session::Media& media, const session::OverlaySpec& spec,
        session::Sink<ui::overlay::OverlayEvent> events) override {
        // The media object is passed by reference and its cache by pointer, so the caller has to
        // keep it alive while the viewer is open.
        return std::make_unique<ViewerOverlay>(client, media, spec, std::move(events));
    }
};

}  // namespace

std::unique_ptr<session::ViewFactory> view_factory() {
    return std::make_unique<AppFactory>();
}

}  // namespace tamsel::app

#pragma once

// The views the session creates, each behind a small interface, and the events they emit. A
// ViewFactory makes them, so the session does not know which drawing stands behind a view:
// the program's factory makes the real views, tests make recording fakes, and the test support
// has plain stand-ins for the tests, the shots and the benchmarks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QObject>

#include "call/call.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/model/message.hpp"
#include "ui/clock/lasts.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/overlay/overlay.hpp"
#include "ui/permalink/permalink.hpp"

class QWidget;

namespace tamsel::ui::media {
class Media;
}
namespace tamsel::ui::composer {
class Attachments;
}

namespace tamsel::session {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// What a home-list row or a message search result points at.
struct HomeTarget {
    struct Message {
        bool in_thread = false;
        ids::MessageId root;  // when in_thread
        ids::ChannelId channel;
        std::int64_t seq = 0;
        bool operator==(const Message&) const = default;
    };
    struct Thread {
        ids::ChannelId channel;
        ids::MessageId root;
        bool operator==(const Thread&) const = default;
    };
    struct Conversation {
        ids::ChannelId channel;
        std::optional<ids::MessageId> thread;
        bool operator==(const Conversation&) const = default;
    };
    std::variant<Message, Thread, Conversation> target;
    bool operator==(const HomeTarget&) const = default;
};

// The picture cache shared by the window's views; changed() when a picture finished loading.
class Media : public QObject {
    Q_OBJECT
  public:
    // The decoded picture at the wanted size, or none while it is not loaded (the cache then
    // starts loading it and signals changed() when done).
    virtual ui::emoji::PictureHandle picture(const model::FileInfo& file, std::uint32_t size) = 0;
    // The full cache (attachments, previews, the viewer); none in tests and stubs.
    virtual ui::media::Media* cache() { return nullptr; }

  Q_SIGNALS:
    void changed();
};

// Every view hands out the widget that shows it; the session owns the view, and the widget
// goes with it.
class View {
  public:
    virtual ~View() = default;
    virtual QWidget* widget() = 0;
};

namespace conversation_event {
struct Huddle {};
struct ShowPins {};
struct Bookmark {
    std::optional<ids::BookmarkId> id;
};
struct Find {};
struct ToggleDetails {};
struct AddPeople {};
struct OpenThread {
    ids::MessageId root;
};
struct OpenPictures {
    ids::MessageId message;
    std::size_t index = 0;
};
struct PreviewFile {
    model::FileInfo file;
};
}  // namespace conversation_event
using ConversationEvent =
    std::variant<conversation_event::Huddle, conversation_event::ShowPins,
                 conversation_event::Bookmark, conversation_event::Find,
                 conversation_event::ToggleDetails, conversation_event::AddPeople,
                 conversation_event::OpenThread, conversation_event::OpenPictures,
                 conversation_event::PreviewFile>;

// Where the person was reading a conversation: the message row at the top of the list (its
// identity) and where its top was, in the list's coordinates.
struct ReadingPlace {
    ids::UuidBytes identity{};
    int top = 0;
    bool operator==(const ReadingPlace&) const = default;
};

// What a conversation view is made with.
struct ConversationSpec {
    ids::ChannelId channel;
    std::string placeholder;           // fixed at creation
    std::optional<std::string> draft;  // the stored draft, in wire form
    bool compact = false;
    // Where an earlier view of the conversation was read when it was let go: the first rows
    // open there unless what is new begins further up than a screen.
    std::optional<ReadingPlace> place;
};

class ConversationView : public View {
  public:
    // Rebuilds the rows from the Store.
    virtual void refresh() = 0;
    // The people changed: the rows are built anew, with the names, faces and status marks as
    // they are now, even where no message changed.
    virtual void people_changed() { refresh(); }
    virtual void focus_composer() = 0;
    // Highlights the message and re-renders.
    virtual void highlight(std::int64_t seq) = 0;
    // A command from the command bar has run with this conversation as the current view: read
    // marking held by "Mark unread" resumes, and the composer takes the focus.
    virtual void after_command() { focus_composer(); }
    // Shown again after another conversation was current: it opens where what is new begins,
    // as when it was first shown.
    virtual void revisit() {}
    // Where the person read when the view last showed; none at the end of the list.
    virtual std::optional<ReadingPlace> place() const { return std::nullopt; }
    // Whether letting the view go would lose something: files attached or uploading, a send
    // waiting for them, a message being edited in place.
    virtual bool holds_work() const { return false; }
};

namespace thread_event {
struct Close {};
struct OpenPictures {
    ids::MessageId message;
    std::size_t index = 0;
};
struct PreviewFile {
    model::FileInfo file;
};
}  // namespace thread_event
using ThreadEvent =
    std::variant<thread_event::Close, thread_event::OpenPictures, thread_event::PreviewFile>;

struct ThreadSpec {
    ids::ChannelId channel;
    ids::MessageId root;
    std::string placeholder;
    std::optional<std::string> draft;
    // The files the reply box had when the thread was last closed; none: no files.
    std::shared_ptr<ui::composer::Attachments> attachments;
};

class ThreadPanel : public View {
  public:
    virtual const ids::ChannelId& channel() const = 0;
    virtual const ids::MessageId& root() const = 0;
    // Highlights the reply and re-renders.
    virtual void highlight(std::int64_t seq) = 0;
    virtual void rerender() = 0;
    virtual void focus_composer() = 0;
    // The files of the reply box, for the next panel of this thread; none when it has none.
    virtual std::shared_ptr<ui::composer::Attachments> attachments() const { return nullptr; }
};

namespace home_event {
struct Open {
    HomeTarget target;
    bool focus = false;
};
struct Cleared {};
}  // namespace home_event
using HomeEvent = std::variant<home_event::Open, home_event::Cleared>;

// Home tabs: 0 Inbox, 1 Threads, 2 Later, 3 Drafts & sent.
using HomeTab = std::uint8_t;

class HomeList : public View {
  public:
    virtual HomeTab tab() const = 0;
    // Switches to another tab (its default filter, nothing selected) and refreshes.
    virtual void switch_to(HomeTab tab) = 0;
    // Decides and starts a load, or only redraws.
    virtual void refresh() = 0;
    // Selects the first row and emits Open for it, or Cleared without rows.
    virtual void open_first(bool focus) = 0;
    virtual void focus() = 0;
};

namespace search_event {
struct Open {
    HomeTarget target;
};
struct PreviewFile {
    model::FileInfo file;
    model::Message message;
};
struct Close {};
}  // namespace search_event
using SearchEvent =
    std::variant<search_event::Open, search_event::PreviewFile, search_event::Close>;

// Search scopes: 0 messages, 1 files, 2 the view's current scope.
using SearchScope = std::uint8_t;

class SearchView : public View {
  public:
    // Puts the text into the input (the scope too, unless 2) and searches at once.
    virtual void set_query(const std::string& text, SearchScope scope) = 0;
    virtual void focus(bool select_all) = 0;
};

namespace directory_event {
// Another entry was shown: its page is drawn again.
struct Changed {
    bool operator==(const Changed&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};
// Open the direct or group conversation with these people.
struct OpenWith {
    std::vector<ids::UserId> users;
    bool operator==(const OpenWith&) const = default;
};
struct HuddleWith {
    ids::UserId user;
    bool operator==(const HuddleWith&) const = default;
};
struct EditGroup {
    ids::GroupId id;
    bool operator==(const EditGroup&) const = default;
};
}  // namespace directory_event
using DirectoryEvent =
    std::variant<directory_event::Changed, directory_event::Close, directory_event::OpenWith,
                 directory_event::HuddleWith, directory_event::EditGroup>;

class DirectoryList : public View {
  public:
    virtual bool shows_page() const = 0;
    // Shows the first pick's page when there is one.
    virtual void show_first_pick() = 0;
    virtual void focus_input() = 0;
    // The people or groups changed: ranks and draws again.
    virtual void refresh() {}
    // The people of the conversation the session asks the server for (sorted, without oneself),
    // none once it has answered: a page's Message button for them shows it is busy.
    virtual void opening(const std::optional<std::vector<ids::UserId>>& people) { (void)people; }
};

namespace details_event {
struct GoTo {
    ui::permalink::Permalink link;
};
struct Close {};
struct AddPeople {
    ids::ChannelId channel;
};
struct Left {};
struct Bookmark {
    std::optional<ids::BookmarkId> id;
};
}  // namespace details_event
using DetailsEvent =
    std::variant<details_event::GoTo, details_event::Close, details_event::AddPeople,
                 details_event::Left, details_event::Bookmark>;

class DetailsPanel : public View {
  public:
    virtual const ids::ChannelId& channel() const = 0;
    // Loads the members.
    virtual void reload() = 0;
    virtual bool showing_pins() const = 0;
    // Switches to the pins view and loads them.
    virtual void show_pins() = 0;
    // Shows the leave confirmation, as the panel's own leave button does.
    virtual void confirm_leave() {}
};

template <class E>
using Sink = std::function<void(E)>;

// What an overlay view is made with: the request it answers and the values it starts from.
struct OverlaySpec {
    ui::overlay::OverlayKind kind;
    // The command bar: the selected conversation and the recent ones, newest first without
    // repeats.
    std::optional<ids::ChannelId> current;
    std::vector<ids::ChannelId> recent;
    // The status editor.
    struct Status {
        std::string emoji;
        std::string text;
        ui::clock::Lasts lasts;
        // The end of the status as it stands; saved again as it is unless another is chosen.
        std::optional<std::int64_t> until;
        bool operator==(const Status&) const = default;
    };
    std::optional<Status> status;
    // The group editor: an unknown group starts like a new one.
    struct Group {
        std::string handle;
        std::string name;
        std::string description;
        std::vector<ids::UserId> members;
        bool operator==(const Group&) const = default;
    };
    std::optional<Group> group;
    // The bookmark editor: empty when adding or when the bookmark is gone.
    struct Bookmark {
        std::string url;
        std::string title;
        bool operator==(const Bookmark&) const = default;
    };
    std::optional<Bookmark> bookmark;
    // The picture viewer: pictures only, the index within them.
    std::vector<model::FileInfo> pictures;
    std::size_t index = 0;
    std::string caption;
};

// The placeholders of the overlays' inputs.
inline constexpr const char* kCommandBarPlaceholder = "Go to a channel or person, or run a command";
inline constexpr const char* kBrowserPlaceholder = "Search channels";
inline constexpr const char* kPeoplePlaceholder = "Type a name";
inline constexpr const char* kChannelNamePlaceholder = "e.g. design-crit";
inline constexpr const char* kChannelAboutPlaceholder = "What is this channel about?";
inline constexpr const char* kEmojiNamePlaceholder = "party-parrot";
inline constexpr const char* kStatusPlaceholder = "What's your status?";
inline constexpr const char* kGroupHandlePlaceholder = "design";
inline constexpr const char* kGroupNamePlaceholder = "Design team";
inline constexpr const char* kGroupAboutPlaceholder = "What the group is for (optional)";
inline constexpr const char* kGroupSearchPlaceholder = "Find people to add";
inline constexpr const char* kLinkPlaceholder = "https://";
inline constexpr const char* kLinkTitlePlaceholder = "The site's name, if left empty";
inline constexpr const char* kInvitePlaceholder = "name@company.com";

class ViewFactory {
  public:
    virtual ~ViewFactory() = default;
    virtual std::unique_ptr<Media> media(const tamsel_core::client::Client& client) = 0;
    virtual std::unique_ptr<ConversationView> conversation(
        const tamsel_core::client::Client& client, Media& media, const ConversationSpec& spec,
        Sink<ConversationEvent> events) = 0;
    virtual std::unique_ptr<ThreadPanel> thread(const tamsel_core::client::Client& client,
                                                Media& media, const ThreadSpec& spec,
                                                Sink<ThreadEvent> events) = 0;
    virtual std::unique_ptr<HomeList> home(const tamsel_core::client::Client& client, HomeTab tab,
                                           Sink<HomeEvent> events) = 0;
    virtual std::unique_ptr<SearchView> search(const tamsel_core::client::Client& client,
                                               Media& media, Sink<SearchEvent> events) = 0;
    virtual std::unique_ptr<DirectoryList> directory(const tamsel_core::client::Client& client,
                                                     Sink<DirectoryEvent> events) = 0;
    virtual std::unique_ptr<DetailsPanel> details(const tamsel_core::client::Client& client,
                                                  const ids::ChannelId& channel,
                                                  Sink<DetailsEvent> events) = 0;
    // An overlay view for the request; never asked for the viewer.
    virtual std::unique_ptr<View> overlay(const tamsel_core::client::Client& client,
                                          const OverlaySpec& spec,
                                          Sink<ui::overlay::OverlayEvent> events) = 0;
    // The picture viewer over `spec.pictures` (never empty); by default an overlay like the
    // others.
    virtual std::unique_ptr<View> viewer(const tamsel_core::client::Client& client, Media&,
                                         const OverlaySpec& spec,
                                         Sink<ui::overlay::OverlayEvent> events) {
        return overlay(client, spec, std::move(events));
    }
};

// The huddle the user has joined.
using Call = call::CallHandle;

}  // namespace tamsel::session

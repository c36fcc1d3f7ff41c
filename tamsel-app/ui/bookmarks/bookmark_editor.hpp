#pragma once

// The bookmark editor: adds a link to the top of a conversation for everyone in it, or edits
// or removes one. It sends one request and closes when the server takes it; the shelf changes
// when the server's bookmark event arrives, never from here.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ui/form/form.hpp"

namespace tamsel::ui::bookmarks {

namespace ids = tamsel_proto::ids;
template <class T>
using Outcome = tamsel_core::client::Outcome<T>;
using Done = boost::asio::awaitable<Outcome<std::monostate>>;

inline constexpr const char* kSaveFailed = "Couldn't save it. Check your connection.";

// The link a bookmark keeps of what was typed: its ends trimmed, and "https://" in front of one
// that names no scheme ("docs.example.com", "example.com:8080/a"), which would open nothing.
std::string stored_link(std::string_view typed);

// The engine calls the editor makes; by default the client's own.
struct Calls {
    std::function<Done(ids::ChannelId, std::string url, std::string title)> add;
    std::function<Done(ids::ChannelId, ids::BookmarkId, std::string url, std::string title)> update;
    std::function<Done(ids::ChannelId, ids::BookmarkId)> remove;

    static Calls of(const tamsel_core::client::Client& client);
};

struct Options {
    std::optional<Calls> calls;
    form::StoreReader read_store;  // none: the engine's Store
};

class BookmarkEditor final : public form::Dialog {
    Q_OBJECT
  public:
    // `start` holds the edited bookmark's link and title as the Store had them (empty when
    // adding or when the bookmark is gone).
    BookmarkEditor(const tamsel_core::client::Client& client, const ids::ChannelId& channel,
                   std::optional<ids::BookmarkId> bookmark,
                   const session::OverlaySpec::Bookmark& start,
                   session::Sink<overlay::OverlayEvent> events, Options options = {});

    void submit();
    void remove();

    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    QLineEdit* link_input() const { return link_; }
    QLineEdit* title_input() const { return title_; }
    // What the editor says under the link; empty when the link is kept as typed.
    const QString& hint() const { return hint_; }

  protected:
    form::Header header() const override;
    double lay_out_body(double top, double left, double width) override;
    void paint_body(QPainter& painter, const theme::Palette& palette) const override;
    form::Footer footer() override;
    void on_enter(QLineEdit*) override { submit(); }
    void on_edited(QLineEdit*) override;

  private:
    void finish(Done work);

    tamsel_core::client::Client client_;
    Calls calls_;
    form::StoreReader read_;
    ids::ChannelId channel_;
    std::optional<ids::BookmarkId> bookmark_;
    QLineEdit* link_;
    QLineEdit* title_;
    std::optional<std::string> error_;
    bool busy_ = false;
    QRectF link_label_, title_label_, hint_rect_, error_rect_;
    QString hint_;
};

std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::bookmarks

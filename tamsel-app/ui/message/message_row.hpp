#pragma once

// One message of a channel's timeline as a painted row: the author header or the narrow time
// gutter, the pinned line, the text (or the deleted notice, or room for the inline editor),
// link previews, attachments, reaction pills, the thread summary, the "Not sent." line of a
// failed send and the flash of a message that was jumped to. The row paints from a model
// copied out of the Store under its read lock (`make_model`), so no Store guard is held while
// it is measured or painted; its pieces register hit targets by their element ids.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QPointF>
#include <QRect>
#include <QString>

#include "app/theme.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/hit/hit.hpp"
#include "ui/markup/markup.hpp"
#include "ui/message/attachments.hpp"
#include "ui/message/previews.hpp"

class QPainter;

namespace tamsel::ui::message {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr int kFlashFadeMs = 2600;
inline constexpr int kFlashShownMs = 4000;

// What a row draws, copied from the Store: the message and its flags, the author, the names of
// the people the row names (pinner, mentions) and what the viewer's identity decides.
struct Model {
    model::Message message;
    Delivery delivery = Delivery::Sent;
    // Why the server refused the send, shown beside "Not sent. Retry"; empty when it gave none.
    std::string refusal;
    bool show_header = true;
    bool editing = false;
    std::optional<model::User> author;
    std::optional<ids::UserId> me;
    bool own = false;
    bool mentions_me = false;
    // The pinned line's name: "you", a first name or "someone".
    std::string pinned_by;
    // Names of the users the text mentions, as the directory had them.
    std::unordered_map<ids::UserId, std::string> names;
    // The groups among those mentioned that the viewer belongs to.
    std::unordered_set<ids::GroupId> my_groups;
};

// Copies what the row needs. Run under the Store's read lock; reads only the users and groups
// the message names, never the whole directory.
Model make_model(const tamsel_core::store::Store& store, const model::Message& message,
                 Delivery delivery, bool show_header, bool editing);

// "Pinned by you", "Pinned by Ana", "Pinned by someone" from the pinner and the directory.
std::string pinner_name(const tamsel_core::store::Store& store, const model::Pin& pin);

// What the clicks of a row do; each is optional. Handlers that act on a view hold a weak
// handle of it.
struct Actions {
    std::function<void(const ids::MessageId&)> open_thread;
    std::function<void(const ids::MessageId&, std::size_t)> open_pictures;
    std::function<void(const model::FileInfo&)> preview_file;
    std::function<void(const ids::ClientMsgId&)> retry;
    std::function<void(const ids::MessageId&, const std::string&)> toggle_reaction;
    std::function<void(const ids::MessageId&, const std::string&)> remove_preview;
    // A link in the text; a preview's title and picture open through previews::open.
    std::function<void(const std::string&)> open_link;
    std::function<void(const std::string&)> open_preview;
};

// What a draw shares across rows.
struct Env {
    const theme::Palette* palette = nullptr;
    media::Media* media = nullptr;
    attachments::Fades* fades = nullptr;
    bool compact = false;
    std::optional<std::pair<ids::MessageId, Instant>> flash;
    Instant now{};
    // While the message is edited in place, the height of the editor the owner places there.
    std::optional<double> editor_height;
    // A thread's rows: the time beside the author is relative ("5m ago"), a failed text shows in
    // the danger colour, a header has less room above it, the row has no hover fill, and the
    // ids of previews and attachments start with "t-" and the message id.
    bool thread = false;
};

// The element ids of a row's pieces.
struct Ids {
    static QString prefix(const ids::MessageId& id);  // "m-" and the id
    static QString reaction(const ids::MessageId& id, const std::string& emoji);
    static QString thread(const ids::MessageId& id);
    static QString retry(const ids::MessageId& id);
    static QString refusal(const ids::MessageId& id);
    static QString status(const ids::MessageId& id);
    static QString flash(const ids::MessageId& id);
    static QString editor(const ids::MessageId& id);
    static QString gutter(const ids::MessageId& id);
};

class Row {
  public:
    Row(Model model, std::shared_ptr<const Actions> actions);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    const Model& model() const { return model_; }

    // The row's height in px at a width (the list's whole width) for a density.
    int measure(int width, const Env& env);
    // Paints into `rect`; `pointer` is the pointer in the same coordinates, when it is over the
    // list. True while something animates (a flash, a fading picture): paint again soon.
    bool paint(QPainter& painter, const QRect& rect, std::optional<QPointF> pointer,
               const Env& env);
    // Registers the row's hit targets for the row placed at `rect`.
    void targets(const QRect& rect, const Env& env, hit::Registry& out);
    // A long text is laid out where it shows: after a paint that laid out more of it, the
    // row's height is out of date. Then this gives, once, how far the row's content at the
    // top of the painted rect moved down; the owner measures the row again.
    std::optional<int> take_resized();
    // The UTF-16 units of the text the row keeps laid out.
    int laid_out_units() const;

    struct Placed;
    struct Geometry;

  private:
    const Geometry& geometry(int width, const Env& env);
    markup::Body* body(const Env& env);

    Model model_;
    std::shared_ptr<const Actions> actions_;
    std::shared_ptr<markup::Body> body_;
    const theme::Palette* body_palette_ = nullptr;
    std::unique_ptr<Geometry> geometry_;
    std::optional<double> resized_;
};

// "1 reply", "2 replies".
QString replies_label(std::uint32_t count);
// The header's name: the author's, or "Unknown" when the directory does not know them.
QString author_label(const Model& model);

// The status mark's tooltip: the status text and, with an end, " · until " and the moment.
QString status_tooltip(const model::User& user);
// Whether the author's status emoji is shown now.
bool status_current(const model::User& user, std::int64_t now_ms);

}  // namespace tamsel::ui::message

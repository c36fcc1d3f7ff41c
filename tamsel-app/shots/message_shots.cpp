/*
 * Shows message rows built by hand: plain ones in their various states, with attachments, with
 * link previews, and under a toolbar, menu or editor. RowsScene stacks the rows from top to
 * bottom, and its store supplies the users from which a message becomes a row's model. Pictures
 * come from a function that paints them, but still load in the background, so a scene with
 * pictures calls settle() after its last row. ToolbarScene wraps a RowsScene: rows are added and
 * messages kept first, then start() measures them, and its callback runs once the scene is shown.
 */
#include "shots/message_shots.hpp"

#include "shots/composer_shots.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QTimer>

#include "app/theme.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/media/media.hpp"
#include "ui/message/edit.hpp"
#include "ui/message/message_row.hpp"
#include "ui/message/toolbar.hpp"
#include "ui/spawn.hpp"

namespace tamsel::shots {
namespace message_shots_file {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace message = tamsel::ui::message;
using tamsel_core::store::Delivery;
using Bytes = std::vector<std::uint8_t>;

// The number is printed in decimal but parsed as hexadecimal, so n = 41 ends in the byte 0x41,
// which is 65. It must not be negative: the minus sign would make the text invalid, and the parsed
// result is used unchecked. The text takes 36 characters and its terminator.
template <class Id>
Id id_of(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0190a6f2-0000-7000-8000-%012d", n);
    return *Id::parse(text);
}

// Pictures drawn here: a gradient of the file's own proportions.
boost::asio::awaitable<tamsel_core::client::Outcome<Bytes>> fetch(ids::FileId id,
                                                                  std::optional<std::uint32_t>) {
    // The last byte of the id decides shape and colours. Number 41 gives 65, which is not
    // divisible by 3, so 1200 by 700; number 42 gives 66 and so 900 by 1200. Both agree with the
    // sizes the preview scene declares for them.
    const int n = id.bytes()[15];
    const int w = n % 3 == 0 ? 900 : 1200;
    const int h = n % 3 == 0 ? 1200 : 700;
    // A quarter of the nominal size keeps the proportions with less to encode: 1200 by 700 becomes
    // 300 by 175.
    QImage image(w / 4, h / 4, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, image.width(), image.height());
    // The hue wraps at 360: for 65, 3055 becomes 175, and the other end of the gradient lies 80
    // further on, at 255.
    g.setColorAt(0, QColor::fromHsv((n * 47) % 360, 120, 200));
    g.setColorAt(1, QColor::fromHsv((n * 47 + 80) % 360, 160, 120));
    p.fillRect(image.rect(), g);
    // The painter has to let go of the image before it is saved below.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    co_return Bytes(out.begin(), out.end());
}

// Width and height are only what the file claims, which a row can lay out before any pixel has
// arrived. They need not match what fetch() paints.
model::FileInfo picture(int n, std::uint32_t w, std::uint32_t h) {
    model::FileInfo f;
    f.id = id_of<ids::FileId>(n);
    f.name = "picture.png";
    f.mime = "image/png";
    f.size = 345'678;
    f.width = w;
    f.height = h;
    f.blurhash = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";
    return f;
}

model::FileInfo document(int n, std::string name, std::string mime, std::uint64_t size) {
    model::FileInfo f;
    f.id = id_of<ids::FileId>(n);
    f.name = std::move(name);
    f.mime = std::move(mime);
    f.size = size;
    return f;
}

// What a row needs beyond its model when it is measured and painted. env_for() turns `flash` and
// `editor` into the row's environment, while paintEvent() shifts `pointer` down to where the row
// lies.
struct Item {
    message::Model model;
    std::optional<QPointF> pointer;  // relative to the row
    bool flash = false;
    // The height to leave for an editor. The model must also be made with `editing` set.
    std::optional<double> editor;
};

// A column of rows drawn without widgets of their own. Sizes, rectangles and painting all come
// from measuring the rows again with the same environment, so nothing has to be invalidated when a
// row is added.
class RowsScene : public QWidget {
  public:
    RowsScene() : media_(fetch, tamsel::ui::on_network()) {
        me_.id = id_of<ids::UserId>(1);
        me_.name = "Maya Okafor";
        // The viewer is stored twice: as `me`, which tells own messages from others, and among the
        // users, where names are looked up.
        store_.me = me_;
        store_.users[me_.id] = me_;
        ana_.id = id_of<ids::UserId>(2);
        ana_.name = "Ana Alves";
        ana_.status_emoji = "🌴";
        ana_.status_text = "On holiday";
        store_.users[ana_.id] = ana_;
        ben_.id = id_of<ids::UserId>(3);
        ben_.name = "Benedikt von Hohenberg-Castellane";
        store_.users[ben_.id] = ben_;
    }

    QSize sizeHint() const override {
        int h = 0;
        for (auto& [row, item] : rows_) h += row->measure(720, env_for(item));
        // The floor of 100 gives a scene without rows a visible size.
        return {720, std::max(h, 100)};
    }

    void add(message::Model model, std::optional<QPointF> pointer = std::nullopt,
             bool flash = false, std::optional<double> editor = std::nullopt) {
        Item item{std::move(model), pointer, flash, editor};
        // The row is built before the item is moved into the list, since the item's model is no
        // longer usable after that.
        auto row = std::make_unique<message::Row>(item.model, nullptr);
        rows_.emplace_back(std::move(row), std::move(item));
    }

    message::Model make(model::Message m, Delivery delivery = Delivery::Sent, bool header = true,
                        bool editing = false) {
        // Takes the store as it is at this moment, so users and saved items have to be entered
        // before the call.
        return message::make_model(store_, m, delivery, header, editing);
    }

    model::Message msg(int n, const ids::UserId& author, std::string text) {
        model::Message m;
        m.id = id_of<ids::MessageId>(n);
        m.channel = id_of<ids::ChannelId>(9);
        m.seq = n;
        m.author = author;
        m.text = std::move(text);
        // Counted from a fixed instant, not the clock, so the times do not depend on when the shot
        // is taken. Message 0 is at the base, message 1 a minute later.
        m.created_at = 1'765'000'000'000 + n * 60'000;
        return m;
    }

    // Waits until every picture of the scene is decoded (or failed), so the shot shows them.
    void settle() {
        // Counts rounds in a row without newly decoded bytes. Forty of them, at 10 ms or more
        // each, mean at least 0.4 s of quiet; any change starts the count again. The limit of 400
        // rounds ends the wait even if decoding never comes to rest. A picture that fails adds no
        // bytes and so does not hold it up.
        int stable = 0;
        for (int i = 0; i < 400 && stable < 40; ++i) {
            // The same pixel ratio as the shot, so that the same decodes are asked for.
            QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(qApp->devicePixelRatio());
            QPainter p(&image);
            int height = 0;
            for (auto& [row, item] : rows_) {
                const int h = row->measure(720, env(false));
                // Painting is what asks for the pictures. Most of it falls outside the tiny image,
                // which does not matter, as only the requests are wanted.
                row->paint(p, QRect(0, height, 720, h), std::nullopt, env(false));
                height += h;
            }
            p.end();
            // Read after painting, so that whatever arrives during the sleep and the event
            // processing counts as a change.
            const auto before = media_.decoded_bytes();
            QThread::msleep(10);
            QApplication::processEvents();
            stable = media_.decoded_bytes() == before ? stable + 1 : 0;
        }
    }

    // Where each row is, at the scene's width.
    std::vector<std::pair<ids::MessageId, QRect>> rects(int width) const {
        std::vector<std::pair<ids::MessageId, QRect>> out;
        int y = 0;
        for (auto& [row, item] : rows_) {
            // Has to stack the rows exactly as paintEvent() does, with the same environment, or
            // the toolbars would be placed beside their rows.
            const int h = row->measure(width, env_for(item));
            out.emplace_back(item.model.message.id, QRect(0, y, width, h));
            y += h;
        }
        return out;
    }
    // The editor room's rectangle of the row being edited, at the scene's width.
    std::optional<QRect> editor_room(int width) const {
        int y = 0;
        for (auto& [row, item] : rows_) {
            const auto e = env_for(item);
            const int h = row->measure(width, e);
            // A new registry for each row, filled by the row itself, so the room is found where
            // the row really puts it. The first match wins, and without a row in editing the
            // result is empty.
            tamsel::ui::hit::Registry reg;
            row->targets(QRect(0, y, width, h), e, reg);
            for (const auto& t : reg.all())
                if (t.id.startsWith(QStringLiteral("editor-"))) return t.rect.toRect();
            y += h;
        }
        return std::nullopt;
    }

    model::User me_, ana_, ben_;
    tamsel_core::store::Store store_;
    // Draws a stand-in where an editor goes; off when a real editor is placed there.
    bool placeholder_ = true;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tamsel::theme::tokens().palette().bg.color());
        int y = 0;
        for (auto& [row, item] : rows_) {
            const auto e = env_for(item);
            const int h = row->measure(width(), e);
            const QRect r(0, y, width(), h);
            std::optional<QPointF> pointer;
            // From the row's coordinates to the scene's: (300, 8) in a row that starts at 100
            // becomes (300, 108).
            if (item.pointer) pointer = *item.pointer + QPointF(0, y);
            if (item.editor && placeholder_) {
                row->paint(p, r, pointer, e);
                tamsel::ui::hit::Registry reg;
                row->targets(r, e, reg);
                const auto& pal = tamsel::theme::tokens().palette();
                for (const auto& t : reg.all()) {
                    if (!t.id.startsWith(QStringLiteral("editor-"))) continue;
                    p.setPen(QPen(pal.border_strong.color(), 1));
                    p.setBrush(pal.surface.color());
                    // Moved in by half a pixel so that the 1 px border stays sharp and inside the
                    // room.
                    p.drawRoundedRect(t.rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                    p.setPen(pal.text.color());
                    p.setFont(tamsel::theme::ui_font());
                    p.drawText(t.rect.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
                               QStringLiteral("The editor sits here (the composer in edit mode)"));
                }
            } else {
                row->paint(p, r, pointer, e);
            }
            y += h;
        }
    }

  private:
    message::Env env_for(const Item& item) const {
        auto e = env(item.flash);
        e.editor_height = item.editor;
        return e;
    }
    message::Env env(bool flash) const {
        message::Env e;
        e.palette = &tamsel::theme::tokens().palette();
        // Measuring and painting are const here, but a row needs a Media it can ask to load
        // pictures.
        e.media = const_cast<tamsel::ui::media::Media*>(&media_);
        e.now = std::chrono::steady_clock::now();
        // The flash belongs to message number 0, so only a message made with that number can show
        // it. Its start is the present on every call, so the row is always caught at the beginning
        // of the flash.
        if (flash) e.flash = std::pair{id_of<ids::MessageId>(0), e.now};
        return e;
    }

    // Declared before the rows, so it is still there while they are destroyed.
    tamsel::ui::media::Media media_;
    std::vector<std::pair<std::unique_ptr<message::Row>, Item>> rows_;
};

}  // namespace message_shots_file

std::unique_ptr<QWidget> message_rows_scene() {
    using namespace message_shots_file;
    auto s = std::make_unique<RowsScene>();
    auto& me = s->me_.id;
    auto& ana = s->ana_.id;
    auto& ben = s->ben_.id;
    s->add(s->make(s->msg(1, ana,
                          "Morning! The **release notes** are up, have a look at "
                          "https://example.test/notes before the call.")));
    // Without a header, as a follow-up to the message above, and with the pointer over it.
    s->add(s->make(s->msg(2, ana, "Second message of the same minute: no header."), Delivery::Sent,
                   false),
           QPointF(300, 8));
    // A mention is written as the user's id between <@ and >, so it is the viewer's id that makes
    // this row one that mentions them.
    s->add(s->make(s->msg(3, ben, "<@" + me.to_string() + "> can you take the review today?")));
    auto own = s->msg(4, me, "I mention myself <@" + me.to_string() + ">, no highlight.");
    s->add(s->make(own));
    s->add(s->make(s->msg(5, me, "Sending this one…"), Delivery::Pending));
    auto failed = s->msg(6, me, "This one did not make it.");
    failed.client_msg_id = id_of<ids::ClientMsgId>(6);
    s->add(s->make(failed, Delivery::Failed, false));
    // Both parts are needed: the last argument of make() marks the model as being edited, and 44
    // is the height of the room left for the editor.
    s->add(s->make(s->msg(7, me, "Being edited"), Delivery::Sent, true, true), std::nullopt, false,
           44);
    // Deleted, yet still carrying a pin, reactions and replies, to show what the row does with
    // them. One reaction is a character, the other a shortcode.
    auto deleted = s->msg(8, ana, "gone");
    deleted.deleted = true;
    deleted.pinned = model::Pin{me, 1};
    deleted.reactions = {{"👍", {me, ana}}, {":tada:", {ben}}};
    deleted.reply_count = 2;
    deleted.last_reply_at = 1'765'000'000'000;
    s->add(s->make(deleted));
    // Pinned by the viewer, by another user, and by user 77, who is not in the store. The author
    // is 77 as well, so these rows have to do without a known name.
    for (auto [n, by] :
         {std::pair{9, me}, std::pair{10, ben}, std::pair{11, id_of<ids::UserId>(77)}}) {
        auto pinned = s->msg(n, id_of<ids::UserId>(77), "A pinned message.");
        pinned.pinned = model::Pin{by, 1};
        s->add(s->make(pinned), std::nullopt, false);
    }
    // Number 0 is required, since env() ties the flash to that id.
    auto flashed = s->msg(0, ana, "Jumped to: this row flashes.");
    flashed.edited_at = 1;
    flashed.reply_count = 1;
    s->add(s->make(flashed), std::nullopt, true);
    auto reacted = s->msg(12, ben, "Lots of reactions wrap onto further lines.");
    const char* emoji[] = {"👍", "🎉", "❤️", "😂", "👀", "🚀", "🙏", "🔥", "✅", "💯", "🤔", "😅"};
    // Twenty-four reactions from twelve emoji, so each appears twice. The first has 10,000 entries
    // plus the viewer, 10,001 in all; number 5 has six plus the viewer, seven. The viewer is added
    // at 0, 5, 10, 15 and 20, which mixes own reactions with others.
    for (int i = 0; i < 24; ++i) {
        model::Reaction r;
        r.emoji = emoji[i % 12];
        r.users.assign(static_cast<std::size_t>(i == 0 ? 10000 : i + 1), ana);
        if (i % 5 == 0) r.users.push_back(me);
        reacted.reactions.push_back(r);
    }
    s->add(s->make(reacted), QPointF(72, 60));
    return s;
}

std::unique_ptr<QWidget> message_attachments_scene() {
    using namespace message_shots_file;
    auto s = std::make_unique<RowsScene>();
    auto& ana = s->ana_.id;
    auto one = s->msg(20, ana, "One picture");
    one.files = {picture(1, 1200, 700)};
    s->add(s->make(one));
    auto thin = s->msg(21, ana, "");
    // The widest size the field can hold at a height of 1: scaling it to fit would leave no height
    // at all, and arithmetic in 32 bits would overflow.
    thin.files = {picture(2, 4294967295u, 1)};
    s->add(s->make(thin), std::nullopt);
    auto empty = s->msg(23, ana, "");
    // A size of zero by zero has no proportions, so a layout that divides by the height must
    // handle it.
    empty.files = {picture(4, 0, 0)};
    s->add(s->make(empty, Delivery::Sent, false));
    auto gallery = s->msg(22, ana, "Seven pictures and two files");
    // Seven pictures with widths from 900 to 906, followed by two files that are not pictures.
    for (int i = 0; i < 7; ++i) gallery.files.push_back(picture(10 + i, 900 + i, 1200));
    gallery.files.push_back(
        document(30, "quarterly-report-final-v3-reviewed.pdf", "application/pdf", 2'345'678));
    // U+202E makes the text after it run from right to left: drawn as it is, the name would seem
    // to end in "exe.pdf" although it ends in ".exe". The escape takes exactly four digits, so the
    // f after it belongs to the name.
    gallery.files.push_back(document(31, "invoice\u202Efdp.exe", "application/octet-stream", 999));
    s->add(s->make(gallery, Delivery::Sent, false), QPointF(80, 500));
    // Comes after the last row, because only rows already added ask for their pictures.
    s->settle();
    return s;
}

std::unique_ptr<QWidget> message_previews_scene() {
    using namespace message_shots_file;
    auto s = std::make_unique<RowsScene>();
    auto& me = s->me_.id;
    auto& ana = s->ana_.id;
    auto m = s->msg(40, ana, "https://example.test/a and https://example.test/b");
    model::LinkPreview wide;
    wide.url = "https://example.test/a";
    wide.site = "Example News";
    wide.title = "A wide picture goes under the text of the card";
    wide.description = "Pictures at least 400 px wide and 1.25 times as wide as high.";
    // 1200 by 700 is about 1.71 times as wide as high, past the 1.25 named in the description, so
    // this is the wide layout.
    wide.image = picture(41, 1200, 700);
    model::LinkPreview thumb;
    thumb.url = "https://example.test/b";
    thumb.site = "Example Docs";
    thumb.title =
        "A tall picture is a thumbnail beside the text, and a title this long is cut "
        "after its second line so that the card stays compact in the timeline";
    thumb.description.clear();
    // 800 times 28 characters make 22,400, far more than a card can show, so the text has to be
    // cut.
    for (int i = 0; i < 800; ++i) thumb.description += "A ten-kilobyte description. ";
    // 900 by 1200 is only 0.75 times as wide as high, which gives the thumbnail.
    thumb.image = picture(42, 900, 1200);
    m.previews = {wide, thumb};
    s->add(s->make(m));
    auto own = s->msg(43, me, "https://example.test/c");
    model::LinkPreview bare;
    bare.url = "https://example.test/c";
    bare.title = "Only a title, on my own message: the remove button shows under the pointer";
    own.previews = {bare};
    s->add(s->make(own), QPointF(300, 80));
    s->settle();
    return s;
}

namespace message_shots_file {

// Rows with their toolbars over them and a popover open, as the conversation view shows them.
class ToolbarScene : public QWidget {
  public:
    // `extra` is the height added under the rows, so that a popover opening below the last ones
    // has room inside the scene.
    explicit ToolbarScene(int extra) : extra_(extra) {
        rows_ = new RowsScene;
        rows_->setParent(this);
    }
    // The toolbars ask the scene's maps about rows, until they are gone.
    ~ToolbarScene() override { delete tools_; }
    RowsScene& rows() { return *rows_; }

    // Makes the toolbars; `then` runs once the scene shows, when popovers can open.
    void start(std::function<void(message::Tools&)> then) {
        // Rectangles are taken once, here, so all rows have to be added before; one added later
        // would be unknown to the toolbars.
        rows_->setGeometry(0, 0, 720, rows_->sizeHint().height());
        for (const auto& [id, rect] : rows_->rects(720)) rects_[id] = rect;
        message::ToolbarOwner owner;
        // Answers only for a message that has a row and was also passed to keep(). For any other
        // the result is empty, as for the first row of the edit scene, which is not kept.
        owner.subject = [this](const ids::MessageId& id) -> std::optional<message::Subject> {
            for (const auto& [row_id, rect] : rects_) {
                if (row_id != id) continue;
                for (const auto& m : messages_)
                    if (m.id == id) return message::subject_of(rows_->store_, m);
            }
            return std::nullopt;
        };
        owner.row_rect = [this](const ids::MessageId& id) -> std::optional<QRect> {
            if (auto it = rects_.find(id); it != rects_.end()) return it->second;
            return std::nullopt;
        };
        tools_ = new message::Tools(rows_, {}, std::move(owner));
        then_ = std::move(then);
    }
    void keep(const model::Message& m) { messages_.push_back(m); }

    QSize sizeHint() const override { return {720, rows_->sizeHint().height() + extra_}; }

  protected:
    void showEvent(QShowEvent*) override {
        // start() sets the callback after it has made the toolbars, so getting past this check
        // means tools_ can be used.
        if (!then_) return;
        // After the resize of the first show, which would close a popover.
        QTimer::singleShot(0, this, [this] {
            if (auto then = std::move(then_)) then(*tools_);
        });
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), tamsel::theme::tokens().palette().bg.color());
    }

  private:
    int extra_;
    RowsScene* rows_;
    message::Tools* tools_ = nullptr;
    std::map<ids::MessageId, QRect> rects_;
    std::vector<model::Message> messages_;
    std::function<void(message::Tools&)> then_;
};

}  // namespace message_shots_file

std::unique_ptr<QWidget> message_toolbar_scene() {
    using namespace message_shots_file;
    auto scene = std::make_unique<ToolbarScene>(150);
    auto& s = scene->rows();
    const auto me = s.me_.id;
    const auto ana = s.ana_.id;
    std::vector<model::Message> messages = {
        s.msg(60, ana, "The toolbar shows over the row under the pointer."),
        s.msg(61, ana, "Quick reactions, react, reply, save for later and more."),
        s.msg(62, me, "My own message: its menu offers editing and deleting."),
        s.msg(63, ana, "A last line under the open menu."),
    };
    tamsel_proto::model::SavedItem saved;
    saved.message = messages[0];
    // Entered before the rows are made, since make() and the toolbar's subject both read the
    // store.
    s.store_.saved.emplace(messages[0].id, saved);
    // This pointer only affects how the row is painted; the toolbar over it comes from the hover()
    // call below.
    s.add(s.make(messages[0]), QPointF(300, 20));
    for (std::size_t i = 1; i < messages.size(); ++i) s.add(s.make(messages[i]));
    for (const auto& m : messages) scene->keep(m);
    const auto hovered = messages[0].id;
    const auto own = messages[2].id;
    // The ids are captured by value: the callback runs after this function has returned and its
    // list of messages is gone.
    scene->start([hovered, own](message::Tools& tools) {
        tools.hover(hovered);
        tools.toggle(own, message::MenuKind::Actions);
    });
    return scene;
}

std::unique_ptr<QWidget> message_edit_scene() {
    using namespace message_shots_file;
    auto scene = std::make_unique<ToolbarScene>(110);
    auto& s = scene->rows();
    const auto me = s.me_.id;
    const auto ana = s.ana_.id;
    const auto edited = s.msg(70, me, "This one is being edited");
    const auto removed = s.msg(71, me, "This one is about to be deleted.");
    s.add(s.make(s.msg(69, ana, "Editing happens in place; deleting asks first.")));
    // Leaves a room of 94 px, which editor_room() finds again below to place the real editor.
    s.add(s.make(edited, Delivery::Sent, true, true), std::nullopt, false, 72 + 22);
    s.add(s.make(removed));
    scene->keep(edited);
    scene->keep(removed);
    s.placeholder_ = false;
    // The editor after a save that failed: the text as submitted and the line under it.
    auto* editor =
        new message::Editor(offline_client(), "This one is being edited, with a typo fixd", {}, &s);
    editor->set_failed(true);
    s.setGeometry(0, 0, 720, s.sizeHint().height());
    // Measured at the same 720 as the geometry above; at another width the text could wrap
    // differently and shift the room.
    if (const auto room = s.editor_room(720)) editor->setGeometry(*room);
    const auto id = removed.id;
    scene->start(
        [id](message::Tools& tools) { tools.toggle(id, message::MenuKind::ConfirmDelete); });
    return scene;
}

}  // namespace tamsel::shots

/*
 * Builds the dialog that creates or edits a user group: four inputs, a filtered list of people
 * with tick boxes, and a footer that saves or deletes. The people come from the store as one
 * sorted vector, people_, and everything else refers to them by index: shown_ holds the indices
 * the current query leaves, found_ remembers such lists per query, and painting, clicks, keys and
 * the accessibility classes turn a row number into a person through shown_. Whenever people_ is
 * rebuilt, shown_ and found_ must therefore be rebuilt with it. Ticks live apart in picked_, by
 * user id, so filtering and reloading leave them alone until save() sends them.
 */
#include "ui/group_editor/group_editor.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/avatar/avatar.hpp"
#include "ui/fuzzy/fuzzy.hpp"
#include "ui/icon.hpp"

namespace tamsel::ui::group_editor {
namespace {

using tamsel_core::client::Client;

// Height in pixels of each label line that lay_out_body places above an input or the list.
constexpr double kLabel = 18;
// The number filled in is the place in shown_, not a person's id, so the same string names another
// person once the filter changes.
const QString kPersonId = QStringLiteral("group-person-%1");

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Drops blanks at both ends only; text of nothing but blanks gives an empty string, because the
// second loop stops at a.
std::string trim(std::string_view text) {
    // isspace is defined only for values an unsigned char can hold, so a UTF-8 byte must not reach
    // it as a negative char.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    std::size_t a = 0, b = text.size();
    while (a < b && space(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && space(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

// One byte outside ASCII gives up on the whole text. Some such characters lower-case into ASCII,
// as the Kelvin sign does into "k", so comparing bytes could miss a label that the full matcher
// accepts.
std::optional<std::string> ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return std::nullopt;
        c = static_cast<char>(std::tolower(u));
    }
    return out;
}

// The query as the matcher reads it (no leading "@" or "#", no blanks, lower case), when it is
// plain ASCII.
std::optional<std::string> ascii_query(std::string_view trimmed) {
    // Signs and blanks are skipped here in any mixture, which is looser than the matcher: for "@
    // @x" this yields "x" while the matcher keeps the second "@". The difference can only let more
    // labels through to the matcher, never hold back one it would find.
    std::size_t i = 0;
    while (i < trimmed.size() && (trimmed[i] == '@' || trimmed[i] == '#' ||
                                  std::isspace(static_cast<unsigned char>(trimmed[i]))))
        ++i;
    std::string out;
    for (; i < trimmed.size(); ++i) {
        const auto u = static_cast<unsigned char>(trimmed[i]);
        if (u >= 0x80) return std::nullopt;
        if (!std::isspace(u)) out.push_back(static_cast<char>(std::tolower(u)));
    }
    return out;
}

// Walks the label once and moves on in the query at each hit: for "an" in "jordan", k becomes 1 at
// the "a" and 2 at the "n", so the answer is true. An empty query fits every label.
bool subsequence(std::string_view query, std::string_view label) {
    std::size_t k = 0;
    for (const char c : label)
        if (k < query.size() && c == query[k]) ++k;
    return k == query.size();
}

// Relies on the list being a direct child of its editor. A list with any other parent gives null,
// and the callers treat that as having no rows.
const GroupEditor* editor_of(const QWidget* list) {
    return list ? qobject_cast<const GroupEditor*>(list->parentWidget()) : nullptr;
}

class MemberList;

// One row of the member list for the accessibility layer: a tickable item named by its person.
// It is known by its place in the list, so it always tells what that row shows now.
class MemberRow final : public QAccessibleInterface {
  public:
    // Keeps a reference to the list's interface, which holds because MemberList deletes its rows
    // in its own destructor.
    MemberRow(QAccessibleInterface& list, int row) : list_(list), row_(row) {}

    int row() const { return row_; }
    // Filtering can leave fewer rows than were once asked for. A row past the end counts as
    // invalid instead of being deleted, and becomes valid again when the list grows back.
    bool isValid() const override {
        const auto* editor = editor_of(widget());
        return editor && row_ < static_cast<int>(editor->shown_count());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_.window(); }
    QAccessibleInterface* parent() const override { return &list_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const auto* editor = editor_of(widget());
        if (t != QAccessible::Name || !editor || !isValid()) return QString();
        return editor->row_name(row_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    // row_rect counts from the viewport's corner, while accessibility clients expect screen
    // coordinates, hence the mapping.
    QRect rect() const override {
        auto* list = qobject_cast<rows::RowList*>(widget());
        if (!list || !isValid()) return {};
        const QRect r = list->row_rect(row_);
        return QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    // Tick and focus are read from the editor at each call, so nothing here needs updating when
    // they change. Only the ring's row in a list that has the keyboard is reported as focused.
    QAccessible::State state() const override {
        QAccessible::State s;
        const auto* editor = editor_of(widget());
        if (!editor || !isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.checkable = true;
        s.checked = editor->row_picked(row_);
        s.focused = widget()->hasFocus() && editor->key_row() == row_;
        return s;
    }

  private:
    // Goes through the list's interface instead of keeping a widget pointer; the qobject_cast
    // passes a null object on as null.
    QWidget* widget() const { return qobject_cast<QWidget*>(list_.object()); }

    QAccessibleInterface& list_;
    int row_;
};

// The member list for the accessibility layer: named "Members", its items the rows shown, the
// keyboard's row its focus.
class MemberList final : public QAccessibleWidget {
  public:
    explicit MemberList(rows::RowList* list) : QAccessibleWidget(list, QAccessible::List) {}
    // Rows have no QObject whose destruction would clear them from Qt's accessibility cache, so
    // they are deleted by id here. Otherwise they would stay behind with a dangling list_.
    ~MemberList() override {
        for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    }
    MemberList(const MemberList&) = delete;
    MemberList& operator=(const MemberList&) = delete;

    int childCount() const override {
        const auto* editor = editor_of(widget());
        return editor ? static_cast<int>(editor->shown_count()) : 0;
    }
    // Makes a row on first request and hands out the same interface afterwards. Registering it
    // gives the cache ownership and yields the id under which later calls, and the destructor,
    // find it.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (const auto it = rows_.find(index); it != rows_.end())
            return QAccessible::accessibleInterface(it->second);
        // The const_cast is needed because Qt declares child() const while a row's parent() has to
        // return a mutable interface.
        auto* row = new MemberRow(*const_cast<MemberList*>(this), index);
        rows_.emplace(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    // Refuses rows of another list and rows past the present end, so an index given out here is
    // one that child() accepts.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const MemberRow*>(child);
        return row && row->parent() == this && row->isValid() ? row->row() : -1;
    }
    // With no rows shown, key_row() lies outside the range and child() answers null.
    QAccessibleInterface* focusChild() const override {
        const auto* editor = editor_of(widget());
        if (!editor || !widget()->hasFocus()) return nullptr;
        return child(editor->key_row());
    }
    // The point comes in screen coordinates and is mapped to the viewport first; a point on no row
    // gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        auto* list = qobject_cast<rows::RowList*>(widget());
        if (!list) return nullptr;
        const auto at = list->index_at(list->viewport()->mapFromGlobal(QPoint(x, y)));
        return at ? child(*at) : nullptr;
    }

  private:
    // The rows asked for so far, by place; the cache owns them until the list goes.
    mutable std::map<int, QAccessible::Id> rows_;
};

// Returning null declines the object, so Qt goes on to its other factories. Row lists used outside
// a group editor thus keep their ordinary interface.
QAccessibleInterface* member_list_factory(const QString&, QObject* object) {
    auto* list = qobject_cast<rows::RowList*>(object);
    if (!list || !editor_of(list)) return nullptr;
    return new MemberList(list);
}

}  // namespace

// Each function captures its own copy of the client, so it does not depend on the caller's
// reference staying alive.
Calls Calls::of(const Client& client) {
    Calls c;
    c.save = [client](std::optional<ids::GroupId> id, std::string handle, std::string name,
                      std::string description, std::vector<ids::UserId> members) {
        return client.save_group(id, std::move(handle), std::move(name), std::move(description),
                                 std::move(members));
    };
    c.remove = [client](ids::GroupId id) { return client.delete_group(id); };
    return c;
}

// Puts the people who were in the group at the start first, then sorts by name. Since added is
// taken from initial and not from the current ticks, ticking someone does not make the row jump.
std::vector<Person> people_of(const tamsel_core::store::Store& store,
                              const std::unordered_set<ids::UserId>& initial) {
    std::vector<Person> out;
    out.reserve(store.users.size());
    for (const auto& [id, user] : store.users) {
        Person p{!initial.contains(id), user.name, user.handle, id, std::nullopt};
        auto name = ascii_lower(user.name);
        auto handle = ascii_lower(user.handle);
        // Kept only when name and handle are both ASCII, so that matching() can reject a person on
        // these two strings alone.
        if (name && handle) p.ascii = std::make_pair(std::move(*name), std::move(*handle));
        out.push_back(std::move(p));
    }
    std::sort(out.begin(), out.end(), [](const Person& a, const Person& b) {
        // false sorts before true, so members lead. Names compare by bytes, which puts "Zed"
        // before "adam", and the id settles equal names so that their order is the same after each
        // reload.
        return std::tie(a.added, a.name, a.id.bytes()) < std::tie(b.added, b.name, b.id.bytes());
    });
    return out;
}

// Returns indices into people in the order they were visited, not by score: only whether
// fuzzy::score finds something counts here. Given among, only those indices are tried.
std::vector<std::uint32_t> matching(const std::vector<Person>& people, std::string_view query,
                                    const std::vector<std::uint32_t>* among) {
    const std::string q = trim(query);
    const auto quick = ascii_query(q);
    // The cheap test comes first and may only reject. "@An" becomes "an", which "Jordan" contains
    // in order, so the matcher decides. A lone "@" becomes an empty quick query, passes the test,
    // and the matcher then accepts everyone.
    const auto found = [&](std::uint32_t i) {
        if (q.empty()) return true;
        const Person& p = people[i];
        // The matcher finds only subsequences of the lower-cased label.
        if (quick && p.ascii && !subsequence(*quick, p.ascii->first) &&
            !subsequence(*quick, p.ascii->second))
            return false;
        return fuzzy::score(q, p.name) || fuzzy::score(q, p.handle);
    };
    std::vector<std::uint32_t> out;
    if (among) {
        out.reserve(among->size());
        for (const auto i : *among)
            if (i < people.size() && found(i)) out.push_back(i);
        return out;
    }
    out.reserve(people.size());
    for (std::uint32_t i = 0; i < people.size(); ++i)
        if (found(i)) out.push_back(i);
    return out;
}

// Only exactly one is singular; zero reads "0 people".
QString count_label(std::size_t count) {
    return count == 1 ? QStringLiteral("1 person") : QStringLiteral("%1 people").arg(count);
}

int MemberRows::row_count() const {
    return static_cast<int>(editor_.shown_.size());
}

rows::RowKey MemberRows::row_key(int index) const {
    // Keyed by the person, so that a refresh finds the row at the top again.
    const auto& person = editor_.people_[editor_.shown_[static_cast<std::size_t>(index)]];
    return std::hash<ids::UserId>{}(person.id);
}

// Draws from the left the avatar, the name and the tick box. In a rect from 0 to 400 the avatar
// takes 12 to 32, the box 372 to 388, and the name starts at 44 with 316 pixels before it is
// elided.
void MemberRows::paint(int index, QPainter& p, const QRect& rect) const {
    const auto& palette = theme::tokens().palette();
    const Person& person = editor_.people_[editor_.shown_[static_cast<std::size_t>(index)]];
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect);
    if (index == editor_.hover_row_) p.fillRect(r, palette.hover.color());
    if (index == editor_.key_row_ && editor_.list_->hasFocus())
        focus::paint_ring(p, r.adjusted(4, 4, -4, -4), 4);
    double x = r.left() + 12;
    avatar::Look look;
    // people_ is a snapshot, so the user is looked up afresh for the avatar and may be gone, in
    // which case null is passed. The look is worked out inside the callback, where the store may
    // be read.
    editor_.read_([&](const tamsel_core::store::Store& store) {
        const auto it = store.users.find(person.id);
        look = avatar::look_now(palette, it == store.users.end() ? nullptr : &it->second, person.id,
                                20);
    });
    avatar::paint(p, QPointF(x, r.center().y() - 10), look);
    x += 20 + 12;
    const QRectF box(r.right() - 12 - 16, r.center().y() - 8, 16, 16);
    const QFont f = form::px_font(13);
    p.setFont(f);
    p.setPen(palette.text.color());
    const double w = box.left() - 12 - x;
    p.drawText(QRectF(x, r.top(), w, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(f).elidedText(form::qt(person.name), Qt::ElideRight, w));
    const bool on = editor_.picked_.contains(person.id);
    // Moving in by half a pixel centres the one-pixel outline on whole pixels, so it is drawn
    // sharp instead of smeared over two.
    const QRectF b = box.adjusted(0.5, 0.5, -0.5, -0.5);
    if (on) {
        p.fillPath(rounded(b, 3), palette.strong.color());
        p.setPen(QPen(palette.strong.color(), 1));
    } else {
        p.setPen(QPen(palette.outline.color(), 1));
    }
    // drawPath fills with the current brush as well as stroking; without this a leftover brush
    // would cover the box.
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(b, 3));
    if (on) paint_icon(p, box.adjusted(2, 2, -2, -2), "icons/check.svg", palette.on_strong.color());
    p.restore();
}

// The rows a caller supplies through options replace the client's calls and store one by one.
// initial_ is copied from picked_, so picked_ has to be initialised before it.
GroupEditor::GroupEditor(const Client& client, std::optional<ids::GroupId> group,
                         const session::OverlaySpec::Group& start,
                         session::Sink<overlay::OverlayEvent> events, Options options)
    : form::Dialog(QStringLiteral("group-editor"), 520, std::move(events)),
      client_(client),
      calls_(options.calls ? *options.calls : Calls::of(client)),
      read_(options.read_store ? options.read_store : form::engine_reader(client)),
      group_(group),
      picked_(start.members.begin(), start.members.end()),
      initial_(picked_),
      rows_(*this) {
    handle_ =
        make_input(QStringLiteral("group-handle"),
                   QString::fromUtf8(session::kGroupHandlePlaceholder), form::qt(start.handle));
    name_ = make_input(QStringLiteral("group-name"),
                       QString::fromUtf8(session::kGroupNamePlaceholder), form::qt(start.name));
    about_ =
        make_input(QStringLiteral("group-about"),
                   QString::fromUtf8(session::kGroupAboutPlaceholder), form::qt(start.description));
    search_ = make_input(QStringLiteral("group-search"),
                         QString::fromUtf8(session::kGroupSearchPlaceholder));
    // Setting text leaves the cursor at its end; moving it to the front shows a long value from
    // its beginning.
    for (auto* input : {handle_, name_, about_}) input->setCursorPosition(0);
    // Accessibility factories belong to the whole process, so one registration serves every editor
    // opened later.
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(member_list_factory); });
    // The editor must be the direct parent, because editor_of finds it through parentWidget().
    list_ = new rows::RowList(rows_, rows::Alignment::Top, this);
    list_->setObjectName(QStringLiteral("group-people"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->set_fill(std::nullopt);
    list_->setAutoFillBackground(false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held and hovering would not
    // show. They are delivered to the viewport, not to the list, so the filter is installed there.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    list_->setAccessibleName(QStringLiteral("Members"));
    capture_keys(list_);
    setFocusProxy(handle_);
    // A reader supplied by the caller replaces the client's store, so the client's changes are not
    // watched then.
    if (!options.read_store) watch(client);
    // People are loaded before the refresh, in the same order as in on_changes, because the layout
    // takes the list's height from people_.
    people_changed();
    refresh();
    handle_->setFocus(Qt::OtherFocusReason);
}

// The list is a child widget and goes only in the base destructor, after the members here are
// destroyed. Taking the filter off first keeps late viewport events from reaching them.
GroupEditor::~GroupEditor() {
    list_->viewport()->removeEventFilter(this);
}

// A rebuilt people_ may hold other people at the same indices, so every remembered list is dropped
// and the current query is run again in full. The query and the ticks stay as they are.
void GroupEditor::people_changed() {
    read_([&](const tamsel_core::store::Store& store) { people_ = people_of(store, initial_); });
    found_.clear();
    shown_ = matching(people_, query_);
    found_.emplace(query_, shown_);
    hover_row_ = -1;
    list_->refill();
}

// Typing on narrows what the query before found; the matcher finds nothing for a longer query
// that it did not find for its beginning. Going back finds the earlier list again.
void GroupEditor::filter() {
    // Trimmed before comparing, so a blank typed at either end neither searches again nor moves
    // the list.
    const std::string query = trim(search_->text().toStdString());
    if (query == query_) return;
    if (const auto it = found_.find(query); it != found_.end()) {
        shown_ = it->second;
    } else {
        // From "an" to "ann" only the rows shown for "an" are tried; from "an" to "am" everyone
        // is. After an empty query everyone is shown already, so narrowing would gain nothing.
        const bool narrows = !query_.empty() && query.starts_with(query_);
        // shown_ may be read and assigned in one statement because matching() fills a separate
        // vector before the assignment.
        shown_ = matching(people_, query, narrows ? &shown_ : nullptr);
        // A long session of typing keeps a few dozen lists at most.
        if (found_.size() >= 64) found_.clear();
        // Stored after any clearing, so the current query's list is always among those kept.
        found_.emplace(query, shown_);
    }
    query_ = query;
    hover_row_ = -1;
    key_row_ = 0;
    list_->reset(rows::ToRow{0, 0});
}

// The tick is spoken as part of the name; a row outside the list gives an empty string.
QString GroupEditor::row_name(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return QString();
    return form::qt(people_[shown_[static_cast<std::size_t>(row)]].name) +
           (row_picked(row) ? QStringLiteral(", in the group")
                            : QStringLiteral(", not in the group"));
}

bool GroupEditor::row_picked(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return false;
    return picked_.contains(people_[shown_[static_cast<std::size_t>(row)]].id);
}

// Tells assistive technology that the keyboard moved to a row, or, with focus false, that its tick
// changed. Call it after the change, since listeners read the new state back through
// MemberRow::state().
void GroupEditor::announce_row(int row, bool focus) const {
    if (!QAccessible::isActive() || row < 0 || row >= static_cast<int>(shown_.size())) return;
    if (focus) {
        QAccessibleEvent event(list_, QAccessible::Focus);
        event.setChild(row);
        QAccessible::updateAccessibility(&event);
        return;
    }
    QAccessible::State changed;
    // In this event the bit marks which state changed, not its new value, so it is set for
    // unticking too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(list_, changed);
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

// The pointers lead into people_ and last only until people_changed() replaces it.
std::vector<const Person*> GroupEditor::shown() const {
    std::vector<const Person*> out;
    out.reserve(shown_.size());
    for (const auto i : shown_) out.push_back(&people_[i]);
    return out;
}

void GroupEditor::on_changes(const ChangeSet& changes) {
    if (changes.contains(tamsel_core::client::Change::people())) people_changed();
    refresh();
}

form::Header GroupEditor::header() const {
    return {group_ ? QStringLiteral("Edit group") : QStringLiteral("New group"),
            QStringLiteral("Mention everyone in it at once"), QStringLiteral("group-close")};
}

// Places everything from the top down and returns the bottom edge, including 20 pixels of space.
// The upper two fields share the width with a 12 pixel gap: at 472 each gets 230 and the second
// starts 242 from the left.
double GroupEditor::lay_out_body(double top, double left, double width) {
    double y = top + 8;
    const double half = (width - 12) / 2;
    handle_label_ = QRectF(left, y, half, kLabel);
    name_label_ = QRectF(left + half + 12, y, half, kLabel);
    y += kLabel + 6;
    place_input(handle_, QRectF(left, y, half, form::kInputHeight), {nullptr, QStringLiteral("@")});
    place_input(name_, QRectF(left + half + 12, y, half, form::kInputHeight));
    y += form::kInputHeight + 16;
    about_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(about_, QRectF(left, y, width, form::kInputHeight));
    y += form::kInputHeight + 16;
    members_label_ = QRectF(left, y, width, kLabel);
    y += kLabel + 6;
    place_input(search_, QRectF(left, y, width, form::kInputHeight), {"icons/search.svg", {}});
    y += form::kInputHeight + 6;
    // As tall as everyone needs, whatever the filter shows: the dialog keeps its height while
    // the person types, and its buttons stay where the pointer is.
    const double inner = std::min<double>(
        kListMax - 2, static_cast<double>(std::max<std::size_t>(people_.size(), 1)) * kRowHeight);
    // The two extra pixels are the border, one above and one below; the list itself is set one
    // pixel inside so that it does not cover the frame paint_body draws.
    list_box_ = QRectF(left, y, width, inner + 2);
    list_->setGeometry(list_box_.adjusted(1, 1, -1, -1).toAlignedRect());
    // With no match the list is hidden, while its frame keeps its place and height.
    list_->setVisible(!shown_.empty());
    y += list_box_.height();
    // Cleared on each pass, so an error that is gone leaves no rectangle behind.
    error_rect_ = {};
    if (error_) {
        y += 16;
        const double h = lines_height(form::qt(*error_), 12, 16, width);
        error_rect_ = QRectF(left, y, width, h);
        y += h;
    }
    return y + 20;
}

void GroupEditor::paint_body(QPainter& p, const theme::Palette& palette) const {
    paint_label(p, handle_label_, QStringLiteral("Handle"), palette);
    paint_label(p, name_label_, QStringLiteral("Name"), palette);
    paint_label(p, about_label_, QStringLiteral("About"), palette);
    const QFont label = form::px_font(13, 500);
    paint_label(p, members_label_, QStringLiteral("Members"), palette);
    // The count stands on the same line as "Members", 4 pixels after the word's measured width
    // rounded up. It counts all ticked people, including those the filter hides.
    const double x = members_label_.left() +
                     std::ceil(QFontMetricsF(label).horizontalAdvance(QStringLiteral("Members"))) +
                     4;
    p.setFont(form::px_font(12));
    p.setPen(palette.text_muted.color());
    p.drawText(QRectF(x, members_label_.top(), members_label_.right() - x, members_label_.height()),
               Qt::AlignLeft | Qt::AlignVCenter, count_label(picked_.size()));
    p.setPen(QPen(palette.border.color(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(list_box_.adjusted(0.5, 0.5, -0.5, -0.5), 6));
    if (error_) paint_lines(p, error_rect_, form::qt(*error_), 12, 16, palette.danger.color());
}

// Delete appears only for an existing group, and its caption follows confirm_delete_.
form::Footer GroupEditor::footer() {
    form::Footer f;
    if (group_)
        f.left = form::Control{QStringLiteral("group-delete"),
                               confirm_delete_ ? QStringLiteral("Delete for everyone?")
                                               : QStringLiteral("Delete group"),
                               true, [this] { remove(); }};
    f.buttons.push_back({QStringLiteral("group-cancel"), QStringLiteral("Cancel"),
                         form::Style::Outline, true, false, [this] { close_dialog(); }});
    // Handle and name must hold more than blanks; the description and the member list may be
    // empty.
    const bool ready = !handle_->text().trimmed().isEmpty() && !name_->text().trimmed().isEmpty();
    f.buttons.push_back({QStringLiteral("group-save"),
                         group_ ? QStringLiteral("Save") : QStringLiteral("Create"),
                         form::Style::Primary, !busy_ && ready, busy_, [this] { save(); }});
    return f;
}

// Any edit takes down the last error. The filter runs before the refresh so that the layout sees
// the new shown_.
void GroupEditor::on_edited(QLineEdit* input) {
    error_.reset();
    if (input == search_) filter();
    refresh();
}

// Calls on_edited itself so that the filter runs as it does for typing; should it run twice,
// filter() returns at once for an unchanged query.
void GroupEditor::set_query(const QString& text) {
    search_->setText(text);
    on_edited(search_);
}

// row is a place in shown_, and one past the end is ignored, which also covers an empty list.
void GroupEditor::toggle(std::size_t row) {
    if (row >= shown_.size()) return;
    const auto& id = people_[shown_[row]].id;
    // erase returns how many it removed, so zero means the person was not ticked and is added now.
    if (!picked_.erase(id)) picked_.insert(id);
    announce_row(static_cast<int>(row), false);
    // Two repaints are needed: the viewport shows the tick, while the dialog itself shows the
    // number of people.
    list_->viewport()->update();
    update();
}

// Compares the id with that of each row shown, so people hidden by the filter cannot be toggled
// this way.
bool GroupEditor::click_other(const QString& id) {
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (id == kPersonId.arg(i)) {
            toggle(i);
            return true;
        }
    return false;
}

// The list as the keyboard walks it: Up and Down move the ringed row, Space and Enter tick it.
bool GroupEditor::list_key(QKeyEvent& key) {
    const int count = static_cast<int>(shown_.size());
    // The keypad flag is let through because the keypad's Enter carries it. With any other
    // modifier, or no rows, the key is left to the usual handling.
    if (count == 0 || (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (key.key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Clamping stops at both ends instead of wrapping round.
            key_row_ = std::clamp(key_row_ + (key.key() == Qt::Key_Up ? -1 : 1), 0, count - 1);
            list_->reveal(key_row_);
            announce_row(key_row_, true);
            break;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A reload can shorten the list without moving key_row_; with 5 rows left and key_row_
            // at 7, row 4 is toggled.
            toggle(static_cast<std::size_t>(std::min(key_row_, count - 1)));
            break;
        default:
            return false;
    }
    list_->viewport()->update();
    return true;
}

bool GroupEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_) {
        if (event->type() == QEvent::KeyPress && list_key(*static_cast<QKeyEvent*>(event)))
            return true;
        // The ring is painted only while the list has focus, so gaining or losing it needs a
        // repaint. The event itself still goes on to the base class.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            list_->viewport()->update();
    }
    if (watched != list_->viewport()) return form::Dialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseMove: {
            const auto at = list_->index_at(static_cast<QMouseEvent*>(event)->position().toPoint());
            const int row = at ? *at : -1;
            list_->viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
            // Repaints only when the pointer enters another row, not for each move within one.
            if (row != hover_row_) {
                hover_row_ = row;
                list_->viewport()->update();
            }
            return false;
        }
        case QEvent::Leave:
            hover_row_ = -1;
            list_->viewport()->update();
            return false;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const auto at = list_->index_at(mouse->position().toPoint());
            pressed_row_ = at ? *at : -1;
            return false;
        }
        // A click counts only when press and release fall on the same row, so dragging to another
        // row ticks nobody.
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const auto at = list_->index_at(mouse->position().toPoint());
            // Takes the pressed row and resets it in one step, so that an old press cannot pair
            // with a later release.
            const int pressed = std::exchange(pressed_row_, -1);
            if (at && *at == pressed) {
                toggle(static_cast<std::size_t>(pressed));
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

// An empty group_ asks for a new group, a set one changes that group. The members sent are
// everyone ticked, whether shown or not.
void GroupEditor::save() {
    if (busy_) return;
    std::vector<ids::UserId> members(picked_.begin(), picked_.end());
    // The handle goes as typed apart from its ends: a typed "@" stays part of it.
    auto work = calls_.save(group_, handle_->text().trimmed().toStdString(),
                            name_->text().trimmed().toStdString(),
                            about_->text().trimmed().toStdString(), std::move(members));
    // Wraps the call so that its result carries no group, as finish() takes work with an empty
    // result for both saving and deleting. The work is passed as a parameter, not captured: a
    // parameter lives in the coroutine's frame, while captures would vanish with the temporary
    // lambda.
    finish([](boost::asio::awaitable<Outcome<model::UserGroup>> saved)
               -> boost::asio::awaitable<Outcome<std::monostate>> {
        auto r = co_await std::move(saved);
        if (!r) co_return tamsel_proto::Err<tamsel_core::client::ClientError>{r.error()};
        co_return std::monostate{};
    }(std::move(work)));
}

// The first call only arms the deletion and refreshes, so that the button asks for confirmation;
// the next one sends it.
void GroupEditor::remove() {
    if (!group_) return;
    if (!confirm_delete_) {
        confirm_delete_ = true;
        return refresh();
    }
    // One deletion at a time: a second click while it runs sends nothing more.
    if (busy_) return;
    finish(calls_.remove(*group_));
}

// Hands over busy_ and error_ themselves: the footer, save() and remove() test the one, and the
// layout makes room for the other.
void GroupEditor::finish(boost::asio::awaitable<Outcome<std::monostate>> work) {
    close_after(client_, std::move(work), {busy_, error_, kSaveFailed});
}

// spec must hold the Group kind, otherwise std::get throws. Its optional group id decides between
// editing and creating, and missing start values leave the fields and ticks empty.
std::unique_ptr<session::View> make_view(const Client& client, const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events) {
    const auto& kind = std::get<overlay::kind::Group>(spec.kind);
    return std::make_unique<form::DialogView>(new GroupEditor(
        client, kind.group, spec.group.value_or(session::OverlaySpec::Group{}), std::move(events)));
}

}  // namespace tamsel::ui::group_editor

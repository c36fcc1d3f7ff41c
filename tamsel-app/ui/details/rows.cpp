// The details panel's rows: what a render copies out of the Store, the rows it lays out from
// that copy, and how each row measures and places its hit targets (rows_paint.cpp paints them).

#include <algorithm>

#include <QLineEdit>
#include <QPainter>

#include "ui/clock/clock.hpp"
#include "ui/clock/relative_time.hpp"
#include "ui/conversation/hash.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/details/rows_internal.hpp"
#include "ui/home/model.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::details {
namespace {

using model::ChannelKind;

// Heights of the fixed rows.
constexpr int kSection = 20 + 16 + 8;
constexpr int kIdentity = 20 + 44;
// Added to the editor's height while the topic is being edited; the plain topic row has no such
// line.
constexpr int kHint = 6 + 16;
constexpr int kEnd = 24;
constexpr int kPinsLoading = 12 + 18 + 12;
// A pin's text in its accessible name is cut here.
constexpr int kNameBound = 200;

// Builds a target without a name or state; named() adds those. An empty activate makes it a target
// that cannot be pressed, which shows in the cursor.
hit::Target target(const QString& id, const QRectF& rect, std::function<void()> activate,
                   QString tooltip = {}) {
    hit::Target t;
    t.id = id;
    t.rect = rect;
    // Must be read before activate is moved into the target below, since a moved-from function no
    // longer tells whether there was one.
    t.cursor = activate ? Qt::PointingHandCursor : Qt::ArrowCursor;
    t.tooltip = std::move(tooltip);
    t.activate = std::move(activate);
    return t;
}

// Wraps the result of target() with what accessibility needs. Leave checked empty for things that
// have no on or off state; choices and the switch pass true or false.
hit::Target named(hit::Target t, QString name, hit::Role role = hit::Role::Button,
                  std::optional<bool> checked = std::nullopt) {
    t.name = std::move(name);
    t.role = role;
    t.checked = checked;
    return t;
}

// The person block's lines under the name, as they are laid out.
int person_height(const Snapshot& s) {
    // The base is 132. A known user adds 26, a status 42, and local time and paused notifications
    // 26 each, so a block with everything is 252 high. The same four conditions go into the row's
    // key in build_items; a new optional line has to be added in both places, and in the painting.
    int h = 24 + 72 + 8 + 4 + 24;
    if (!s.person_user) return h;
    h += 8 + 18;
    if (s.person_status) h += 8 + 4 + 6 + 18 + 6;
    if (s.person_local) h += 8 + 18;
    if (s.person_dnd) h += 8 + 18;
    return h;
}

// Each part counts only when it is there, with its own gap above. A pin with neither text, files
// nor pinner comes to 26 + 8 = 34 and is raised to 44, which leaves room for the unpin target that
// item_targets puts 8 below the top and makes 26 high.
int pin_height(const PinRow& row, const PinLayout& l) {
    int h = 8 + 18;
    if (!l.text.empty()) h += 2 + static_cast<int>(l.text.size()) * kPinTextLine;
    if (!row.files.isEmpty()) h += 4 + kSmallLine;
    if (!row.pinned.isEmpty()) h += 4 + kSmallLine;
    return std::max(h + 8, 8 + 28 + 8);
}

}  // namespace

// Copying

Snapshot DetailsPanel::copy_snapshot() const {
    // Everything a render needs is copied by value inside the read, so that laying out, measuring
    // and hit testing can work from the snapshot without going back to the store.
    Snapshot s;
    read([&](const tamsel_core::store::Store& store) {
        const auto* state = store.channels.find(channel_);
        // Leaves the lambda, not the method: the snapshot is returned with found unset, and
        // build_items then gives no rows.
        if (!state) return;
        s.found = true;
        s.state = *state;
        const auto& channel = state->channel;
        s.title = details::title(store, channel);
        s.name = names::conversation(store, channel);
        s.me = store.me_id();
        if (channel.kind == ChannelKind::Dm) {
            const auto others = names::others(s.me, channel.members);
            // With nobody else among the members, the person shown is the user themself.
            s.person = others.empty() ? s.me : std::optional<ids::UserId>(others.front());
            if (s.person) {
                const model::User* user = store.user(*s.person);
                // When the lookup has no record for the id and it is the user's own, store.me
                // supplies it. If neither has one, person_user stays empty and the block keeps its
                // short form.
                if (!user && store.me && store.me->id == *s.person) user = &*store.me;
                if (user) {
                    s.person_user = *user;
                    // The local time and the paused label are worked out from this one reading.
                    const auto now = clock::Local::system().now_ms();
                    s.person_status = status_line(*user);
                    if (const auto local = clock::local_time(user->time_zone, now)) {
                        s.person_local = local->difference ? local->time + " local time \u00b7 " +
                                                                 *local->difference
                                                           : local->time + " local time";
                    }
                    if (const auto until = clock::dnd_until_label(*user, now))
                        s.person_dnd = "Notifications paused " + *until;
                }
            }
        } else if (members_) {
            s.members.reserve(members_->size());
            for (const auto& m : *members_) {
                MemberRow row;
                row.id = m.user;
                // A member the store does not know still gets a row, with user left empty, so the
                // rows match members_ index for index and agree with the count in the section
                // heading.
                if (const auto* user = store.user(m.user)) row.user = *user;
                row.owner = m.owner;
                row.me = s.me == m.user;
                s.members.push_back(std::move(row));
            }
        }
        // Pins are copied only while their view is open, and in the order of pins_, because
        // unpin() is later given a row's index.
        if (show_pins_ && pins_) {
            s.pins.reserve(pins_->size());
            for (const auto& m : *pins_) {
                PinRow row;
                row.message = m;
                if (const auto* user = store.user(m.author)) row.author = *user;
                row.name = row.author ? q(row.author->name) : QStringLiteral("Someone");
                // The ages here and in the "Pinned by" line are fixed as text at this moment and
                // stay as they are until the next snapshot.
                row.time = q(conversation::relative_time(m.created_at));
                row.text = q(home::plain_words(store, m.text));
                row.files = q(file_names(m));
                if (m.pinned) row.pinned = q(pinned_by(store, *m.pinned));
                s.pins.push_back(std::move(row));
            }
        }
    });
    return s;
}

// Lists the rows from top to bottom out of shot_ and the panel's own flags. Each row gets a key
// hashed from its kind, index and text, and where those do not tell enough, keyed() mixes in more.
// Whatever can change a row's height or identity belongs in its key. The index is what
// measure_item and item_targets use to find the row's data again, so they must run against the
// same snapshot.
std::vector<Item> DetailsPanel::build_items() const {
    std::vector<Item> out;
    if (!shot_.found) return out;
    const auto add = [&](K kind, int index = 0, QString text = {}) {
        timeline::Hasher h;
        h.u64(static_cast<std::uint64_t>(kind) + 1);
        h.u64(static_cast<std::uint64_t>(index));
        h.text(text.toStdString());
        out.push_back(Item{kind, index, std::move(text), h.value()});
        // Points into the vector, so it is good only until the next add, which may move the items.
        // keyed() uses it at once.
        return &out.back();
    };
    const auto keyed = [](Item* item, const auto& feed) {
        timeline::Hasher h;
        // Starts from the key that add() made, so the kind and index still count and the new data
        // only refines it.
        h.u64(item->key);
        feed(h);
        item->key = h.value();
    };
    // The pins view replaces the whole panel, hence the early return below.
    if (show_pins_) {
        if (!pins_) {
            // No list means that it is still loading or that loading failed; a list that came back
            // empty gets its own row instead.
            add(pins_failed_ ? K::PinsFailed : K::PinsLoading);
        } else if (pins_->empty()) {
            add(K::PinsEmpty);
        } else {
            for (std::size_t i = 0; i < shot_.pins.size(); ++i) {
                const auto& row = shot_.pins[i];
                keyed(add(K::Pin, static_cast<int>(i)), [&](timeline::Hasher& h) {
                    h.id(row.message.id);
                    h.text(row.text.toStdString());
                    // For files and pinner only their presence is hashed, as each takes one line
                    // or none in pin_height. A pin whose age goes from "5m ago" to "6m ago"
                    // therefore keeps its key, while the text is hashed in full because it wraps.
                    h.flag(row.files.isEmpty());
                    h.flag(row.pinned.isEmpty());
                });
            }
        }
        add(K::End);
        return out;
    }
    const auto kind = shot_.state.channel.kind;
    const bool channel = kind == ChannelKind::Public || kind == ChannelKind::Private;
    if (kind != ChannelKind::Dm) add(K::Identity);
    if (channel) {
        // Index 1 tells item_targets to offer "Edit" beside the heading; it is 0 while the editor
        // is already open. The topic row below uses its index the other way round, with 1 for the
        // open editor.
        add(K::Section, topic_editor_ ? 0 : 1, QStringLiteral("Topic"));
        keyed(add(K::Topic, topic_editor_ ? 1 : 0),
              [&](timeline::Hasher& h) { h.text(shot_.state.channel.topic); });
        // The index of an error row says which message it holds: 1 for the topic, 2 for the
        // notifications, 0 for the general one near the end. error_of() finds the text by it.
        if (topic_editor_ && topic_error_)
            keyed(add(K::Error, 1), [&](timeline::Hasher& h) { h.text(*topic_error_); });
    }
    if (kind == ChannelKind::Dm && shot_.person) {
        // Hashes which lines are present, not what they say, because person_height depends on
        // nothing else.
        keyed(add(K::Person), [&](timeline::Hasher& h) {
            h.flag(shot_.person_user.has_value());
            h.flag(shot_.person_status.has_value());
            h.flag(shot_.person_local.has_value());
            h.flag(shot_.person_dnd.has_value());
        });
    }
    add(K::Section, 0, QStringLiteral("Kept here"));
    add(K::PinsRow);
    for (std::size_t i = 0; i < shot_.state.bookmarks.size(); ++i)
        keyed(add(K::Bookmark, static_cast<int>(i)),
              [&](timeline::Hasher& h) { h.id(shot_.state.bookmarks[i].id); });
    add(K::AddBookmark);
    add(K::Section, 0, QStringLiteral("Notifications"));
    // The index is the position in choices(kind); item_targets looks the choice up again with the
    // same kind.
    for (std::size_t i = 0; i < choices(kind).size(); ++i) add(K::Notify, static_cast<int>(i));
    add(K::Mute);
    if (notify_error_)
        keyed(add(K::Error, 2), [&](timeline::Hasher& h) { h.text(*notify_error_); });
    if (kind != ChannelKind::Dm) {
        // The count appears once the list has loaded; until then the heading stands alone and no
        // member rows follow.
        add(K::Section, 0,
            members_ ? QStringLiteral("Members \u00b7 %1").arg(members_->size())
                     : QStringLiteral("Members"));
        if (channel) add(K::AddPeople);
        for (std::size_t i = 0; i < shot_.members.size(); ++i)
            keyed(add(K::Member, static_cast<int>(i)),
                  [&](timeline::Hasher& h) { h.id(shot_.members[i].id); });
    }
    if (error_) keyed(add(K::Error), [&](timeline::Hasher& h) { h.text(*error_); });
    if (kind != ChannelKind::Dm) {
        // The confirmation takes the place of the Leave row, so the two are never listed together.
        if (confirm_leave_) {
            keyed(add(K::LeaveConfirm), [&](timeline::Hasher& h) { h.text(shot_.title); });
        } else {
            add(K::Leave);
        }
    }
    add(K::End);
    return out;
}

// Measuring

int DetailsPanel::measure_item(const Item& item, int width) const {
    // The width left for text between the side margins. Wrapped rows are measured with a font and
    // width that the painting has to share, or the lines would not fit the height given here.
    const double inner = width - 2 * kSide;
    switch (item.kind) {
        case K::Identity:
            return kIdentity;
        case K::Person:
            return person_height(shot_);
        case K::Section:
            return kSection;
        case K::Topic: {
            if (item.index == 1) return kEditor + kHint;
            const auto& topic = shot_.state.channel.topic;
            // An empty topic still takes the room of two lines.
            if (topic.empty()) return 2 * kTopicLine;
            const auto lines = wrap(q(topic), sans(13), inner, 1000);
            return std::max<int>(1, static_cast<int>(lines.size())) * kTopicLine;
        }
        case K::PinsRow:
        case K::Bookmark:
        case K::AddBookmark:
        case K::AddPeople:
        case K::Member:
            return kRow;
        case K::Notify:
            return kChoice;
        case K::Mute:
            // The extra 4 is a gap above the switch; item_targets moves the target down by the
            // same amount.
            return 4 + kChoice;
        case K::Error: {
            // Should the error be gone by now, the empty text still measures as one line, thanks
            // to the lower bound of 1 below.
            const auto lines = wrap(q(error_of(item.index).value_or("")), sans(12), inner, 1000);
            return 16 + std::max<int>(1, static_cast<int>(lines.size())) * kSmallLine;
        }
        case K::Leave:
            return kLeaveAbove + kRow;
        case K::LeaveConfirm: {
            // Lays the box out from y = 0 in a rectangle without height, so its bottom edge is the
            // height needed, rounded up to keep a fraction from being cut off. item_targets calls
            // the same function with the real rectangle, which keeps the buttons where they were
            // measured.
            const auto c = confirm_box(shot_, QRect(0, 0, width, 0), leaving_);
            return static_cast<int>(std::ceil(c.box.bottom()));
        }
        case K::End:
            return kEnd;
        case K::PinsLoading:
            return kPinsLoading;
        case K::PinsFailed:
            return 24 + static_cast<int>(wrap(kPinsFailedText, sans(13), inner, 100).size()) *
                            kTopicLine;
        case K::PinsEmpty: {
            const auto lines = wrap(QStringLiteral("Pin a message from its \u22ef menu to keep it "
                                                   "here for everyone in the conversation."),
                                    sans(13), inner - 32, 100);
            // The fixed parts add up to 132, and the wrapped hint comes on top. The hint is
            // wrapped 32 narrower than other text.
            return 40 + 48 + 16 + 20 + 8 + static_cast<int>(lines.size()) * kTopicLine;
        }
        case K::Pin: {
            // The index is not checked, so the item must come from a build_items run on the
            // present shot_.
            const auto& row = shot_.pins[static_cast<std::size_t>(item.index)];
            return pin_height(row, pin_layout(row, width));
        }
    }
    return 0;
}

// Hit targets

void DetailsPanel::item_targets(const Item& item, const QRect& rect, hit::Registry& out) const {
    // Targets are stored and run later, perhaps after the panel is gone. QPointer turns null when
    // the widget is destroyed, and act() checks it before each call. The const_cast is needed
    // because this method is const while the actions change the panel.
    QPointer<DetailsPanel> self(const_cast<DetailsPanel*>(this));
    const auto act = [self](auto f) {
        return [self, f] {
            if (self) f(*self);
        };
    };
    const int i = item.index;
    switch (item.kind) {
        case K::Section:
            if (item.index == 1) {
                const QFont font = sans(12, 500);
                const double w = advance(font, QStringLiteral("Edit"));
                out.add(named(
                    target(QStringLiteral("edit-topic"),
                           QRectF(rect.right() + 1 - kSide - w - 4, rect.top() + 16, w + 8, 24),
                           act([](DetailsPanel& s) { s.edit_topic(); })),
                    QStringLiteral("Edit topic")));
            }
            return;
        case K::PinsRow:
            out.add(named(target(QStringLiteral("details-pins"), row_box(rect),
                                 act([](DetailsPanel& s) { s.show_pins(); })),
                          QStringLiteral("Pinned messages"), hit::Role::Row));
            return;
        case K::Bookmark: {
            const QRectF box = row_box(rect);
            const auto& marks = shot_.state.bookmarks;
            const QString title = static_cast<std::size_t>(i) < marks.size()
                                      ? q(marks[static_cast<std::size_t>(i)].title)
                                      : QString();
            out.add(named(target(indexed("details-bookmark", i), box,
                                 act([i](DetailsPanel& s) { s.open_bookmark(i); })),
                          title, hit::Role::Link));
            out.add(named(target(indexed("edit-bookmark", i),
                                 QRectF(box.right() - kPad - 24, box.top() + 6, 24, 24),
                                 act([i](DetailsPanel& s) {
                                     // Looks the bookmark up in the snapshot current at the click,
                                     // which may be shorter than the one this target was made
                                     // from; hence the second bounds check.
                                     const auto& marks = s.shot_.state.bookmarks;
                                     if (static_cast<std::size_t>(i) < marks.size())
                                         s.emit_event(session::details_event::Bookmark{
                                             marks[static_cast<std::size_t>(i)].id});
                                 })),
                          QStringLiteral("Edit ") + title));
            return;
        }
        case K::AddBookmark:
            out.add(named(target(QStringLiteral("details-add-bookmark"), row_box(rect),
                                 act([](DetailsPanel& s) {
                                     // Without an id the event asks for a new bookmark; the edit
                                     // target above sends the id of an existing one.
                                     s.emit_event(session::details_event::Bookmark{std::nullopt});
                                 })),
                          QStringLiteral("Add a bookmark")));
            return;
        case K::Notify: {
            const auto& choice = choices(shot_.state.channel.kind)[static_cast<std::size_t>(i)];
            // Copied so that the action holds the level itself and does not depend on the choice's
            // position later.
            const auto level = choice.level;
            out.add(named(
                target(
                    indexed("notify", i),
                    QRectF(rect.left() + kMargin, rect.top(), rect.width() - 2 * kMargin, kChoice),
                    act([level](DetailsPanel& s) { s.set_level(level); })),
                q(std::string(choice.label)), hit::Role::Choice, level == shot_.state.notify));
            return;
        }
        case K::Mute:
            out.add(named(target(QStringLiteral("mute"),
                                 QRectF(rect.left() + kMargin, rect.top() + 4,
                                        rect.width() - 2 * kMargin, kChoice),
                                 act([](DetailsPanel& s) { s.toggle_mute(); })),
                          QStringLiteral("Mute"), hit::Role::Switch, shot_.state.muted));
            return;
        case K::AddPeople:
            out.add(
                named(target(QStringLiteral("add-people"), row_box(rect), act([](DetailsPanel& s) {
                                 s.emit_event(session::details_event::AddPeople{s.channel_});
                             })),
                      QStringLiteral("Add people")));
            return;
        case K::Member:
            // The empty function gives an arrow cursor and no action: pressing a member row does
            // nothing.
            out.add(target(indexed("member", i), row_box(rect), {}));
            return;
        case K::Leave:
            // The box starts kLeaveAbove below the row's top, the same gap that measure_item added
            // to its height.
            out.add(named(target(QStringLiteral("leave"), row_box(rect, kLeaveAbove),
                                 act([](DetailsPanel& s) { s.confirm_leave(); })),
                          QStringLiteral("Leave %1")
                              .arg(q(std::string(leave_noun(shot_.state.channel.kind))))));
            return;
        case K::LeaveConfirm: {
            const auto c = confirm_box(shot_, rect, leaving_);
            out.add(named(target(QStringLiteral("leave-cancel"), c.cancel, act([](DetailsPanel& s) {
                                     // Clearing the flag is enough: the rerender lists the plain
                                     // Leave row again and nothing is sent.
                                     s.confirm_leave_ = false;
                                     s.rerender();
                                 })),
                          QStringLiteral("Cancel")));
            out.add(named(target(QStringLiteral("leave-confirm"), c.confirm,
                                 act([](DetailsPanel& s) { s.leave(); })),
                          QStringLiteral("Leave")));
            return;
        }
        case K::Pin: {
            const auto& row = shot_.pins[static_cast<std::size_t>(i)];
            const QRectF box(rect.left() + kMargin, rect.top(), rect.width() - 2 * kMargin,
                             rect.height());
            // Built now and captured by value, so a click goes to the message this row showed even
            // if the list has changed since. The unpin target below captures the index instead and
            // leaves the lookup to unpin().
            ui::permalink::Permalink link{row.message.channel, row.message.seq,
                                          row.message.thread_root};
            out.add(named(target(indexed("pin", i), box, act([link](DetailsPanel& s) {
                                     s.emit_event(session::details_event::GoTo{link});
                                 })),
                          row.name + QStringLiteral(": ") + row.text.left(kNameBound),
                          hit::Role::Row));
            out.add(target(indexed("unpin", i),
                           QRectF(box.right() - kPad - 26, rect.top() + 8, 26, 26),
                           act([i](DetailsPanel& s) { s.unpin(i); }), QStringLiteral("Unpin")));
            return;
        }
        // These rows have nothing to press. They are listed by name, without a default, so that a
        // compiler can warn when a new kind is not handled.
        case K::Identity:
        case K::Person:
        case K::Topic:
        case K::Error:
        case K::End:
        case K::PinsLoading:
        case K::PinsFailed:
        case K::PinsEmpty:
            return;
    }
}

// The header

side::Header DetailsPanel::header() const {
    // Painting and hit targets both build the header here, so they agree on whether there is a
    // back button. Its id stays unset outside the pins view.
    side::Header h;
    h.title = show_pins_ ? QStringLiteral("Pinned") : QStringLiteral("Details");
    h.subtitle = q(shot_.title);
    h.close_id = show_pins_ ? QStringLiteral("close-pins") : QStringLiteral("close-details");
    if (show_pins_) h.back_id = QStringLiteral("pins-back");
    return h;
}

void DetailsPanel::header_targets(hit::Registry& out) const {
    // While the channel is not in the snapshot the header offers nothing to press.
    if (!shot_.found) return;
    QPointer<DetailsPanel> self(const_cast<DetailsPanel*>(this));
    side::header_targets(
        header(), width(),
        [self] {
            if (self) self->emit_event(session::details_event::Close{});
        },
        [self] {
            if (!self) return;
            // Has to come before the rerender, because the snapshot, the rows and the header all
            // choose their content by this flag. The panel itself stays open, unlike with Close.
            self->show_pins_ = false;
            self->rerender();
        },
        out);
}

void DetailsPanel::paint_header(QPainter& p) const {
    side::paint_header(p, width(), header(), hover_.id);
}

}  // namespace tamsel::ui::details

#pragma once

// The group editor: creates a user group, or edits or deletes one, with a handle, a name, what
// it is for, and its members ticked in a list of the workspace's people. The list is ordered
// once per change of the people (the group's members first, then by name) and only filtered
// per keystroke, so ticking never moves a row and typing stays cheap with many thousands.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ui/focus/focus.hpp"
#include "ui/form/form.hpp"
#include "ui/rows/row_list.hpp"

class QKeyEvent;

namespace tamsel::ui::group_editor {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
template <class T>
using Outcome = tamsel_core::client::Outcome<T>;

inline constexpr const char* kSaveFailed = "Couldn't save. Check your connection.";
inline constexpr int kRowHeight = 36;
inline constexpr int kListMax = 220;

struct Calls {
    std::function<boost::asio::awaitable<Outcome<model::UserGroup>>(
        std::optional<ids::GroupId> id, std::string handle, std::string name,
        std::string description, std::vector<ids::UserId> members)>
        save;
    std::function<boost::asio::awaitable<Outcome<std::monostate>>(ids::GroupId id)> remove;

    static Calls of(const tamsel_core::client::Client& client);
};

struct Options {
    std::optional<Calls> calls;
    form::StoreReader read_store;
};

// One person of the list.
struct Person {
    bool added = false;  // not among the members the editor opened with
    std::string name;
    std::string handle;
    ids::UserId id;
    // The name and handle lower-cased, when both are plain ASCII: a query that is not a
    // subsequence of either cannot match, and is turned away without the matcher.
    std::optional<std::pair<std::string, std::string>> ascii;
};

// Everyone in the Store, ordered: the members the editor opened with first, then by the bytes
// of the name, then of the id.
std::vector<Person> people_of(const tamsel_core::store::Store& store,
                              const std::unordered_set<ids::UserId>& initial);
// The positions in `people` of those the query finds by name or handle; everyone for a query
// of only spaces. With `among`, only those positions are tried: a query that extends another
// finds a part of what the shorter one found.
std::vector<std::uint32_t> matching(const std::vector<Person>& people, std::string_view query,
                                    const std::vector<std::uint32_t>* among = nullptr);
// "1 person", "0 people", "12 people".
QString count_label(std::size_t count);

class GroupEditor;

class MemberRows final : public rows::RowModel {
  public:
    explicit MemberRows(const GroupEditor& editor) : editor_(editor) {}
    int row_count() const override;
    rows::RowKey row_key(int index) const override;
    int measure(int, int) const override { return kRowHeight; }
    void paint(int index, QPainter& painter, const QRect& rect) const override;

  private:
    const GroupEditor& editor_;
};

class GroupEditor final : public form::Dialog {
    Q_OBJECT
  public:
    GroupEditor(const tamsel_core::client::Client& client, std::optional<ids::GroupId> group,
                const session::OverlaySpec::Group& start,
                session::Sink<overlay::OverlayEvent> events, Options options = {});
    ~GroupEditor() override;

    void save();
    void remove();
    void toggle(std::size_t row);
    // Puts the text into the member search as typed.
    void set_query(const QString& text);
    // The people in the Store changed: orders them anew and forgets the filtered lists.
    void people_changed();

    bool busy() const { return busy_; }
    bool confirming_delete() const { return confirm_delete_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::unordered_set<ids::UserId>& picked() const { return picked_; }
    // The people the list shows, in order.
    std::vector<const Person*> shown() const;
    QLineEdit* handle_input() const { return handle_; }
    QLineEdit* name_input() const { return name_; }
    QLineEdit* about_input() const { return about_; }
    QLineEdit* search_input() const { return search_; }
    rows::RowList* list() const { return list_; }
    std::size_t shown_count() const { return shown_.size(); }
    // The row of the list the keyboard is on.
    int key_row() const { return key_row_; }
    // What the accessibility layer calls a row of the list: the person, and whether they are in
    // the group as it stands in the editor.
    QString row_name(int row) const;
    bool row_picked(int row) const;

  protected:
    form::Header header() const override;
    double lay_out_body(double top, double left, double width) override;
    void paint_body(QPainter& painter, const theme::Palette& palette) const override;
    form::Footer footer() override;
    void on_edited(QLineEdit* input) override;
    void on_changes(const ChangeSet& changes) override;
    bool click_other(const QString& id) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class MemberRows;
    void filter();
    bool list_key(QKeyEvent& key);
    // Tells the accessibility layer about a row whose tick changed, or that the keyboard is on.
    void announce_row(int row, bool focus) const;
    void finish(boost::asio::awaitable<Outcome<std::monostate>> work);

    tamsel_core::client::Client client_;
    Calls calls_;
    form::StoreReader read_;
    std::optional<ids::GroupId> group_;
    QLineEdit* handle_;
    QLineEdit* name_;
    QLineEdit* about_;
    QLineEdit* search_;
    std::unordered_set<ids::UserId> picked_;
    std::unordered_set<ids::UserId> initial_;
    std::vector<Person> people_;
    std::vector<std::uint32_t> shown_;
    std::string query_;  // trimmed
    // The lists found for earlier queries since the people last changed.
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> found_;
    std::optional<std::string> error_;
    bool confirm_delete_ = false;
    bool busy_ = false;
    MemberRows rows_;
    rows::RowList* list_;
    int pressed_row_ = -1;
    int hover_row_ = -1;
    // The row the keyboard is on.
    int key_row_ = 0;
    QRectF handle_label_, name_label_, about_label_, members_label_, list_box_, error_rect_;
};

std::unique_ptr<session::View> make_view(const tamsel_core::client::Client& client,
                                         const session::OverlaySpec& spec,
                                         session::Sink<overlay::OverlayEvent> events);

}  // namespace tamsel::ui::group_editor

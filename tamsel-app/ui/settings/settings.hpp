#pragma once

// The settings window's view: a sidebar of sections (General, Notifications and, while an
// account runs, Account) and a scrolling pane of cards. The preferences change at once, are
// saved and take effect in every window; the quiet hours, name and status go to the server
// through the engine and show what the Store holds. Every render copies the preferences and
// the signed-in user afresh; the view keeps no copy of either.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <boost/asio/awaitable.hpp>

#include "app/prefs.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/focus/focus.hpp"
#include "ui/hit/hit.hpp"
#include "ui/small_button.hpp"

namespace tamsel::ui {
class ChangeQueue;
}

namespace tamsel::ui::settings {

namespace model = tamsel_proto::model;

inline constexpr int kWidth = 760;
inline constexpr int kHeight = 540;
inline constexpr int kSidebarWidth = 200;

enum class Section : std::uint8_t { General = 0, Notifications = 1, Account = 2 };

// Quiet hours newly switched on: 6:00 PM to 9:00 AM, Monday to Friday.
inline constexpr model::DndSchedule kDefaultQuietHours{1080, 540, 0x1f};
inline constexpr std::uint8_t kWeekdays = 0x1f;
inline constexpr std::uint8_t kEveryDay = 0x7f;

inline constexpr const char* kSaved = "Saved";
inline constexpr const char* kNotSaved = "Couldn't save";

// The note under the notification switches that opens the desktop's program of that name.
QString notifications_link(std::string_view program);
// The line under the name in the account header: the handle, and the workspace where it has a
// name.
QString account_line(std::string_view handle, std::string_view workspace);

// A profile request; it answers with the updated user.
using ProfileCall = boost::asio::awaitable<tamsel_core::client::Outcome<model::User>>;
// The engine's own calls. Each takes its own copy of the client: the window may close before
// the answer comes.
ProfileCall engine_set_dnd_schedule(tamsel_core::client::Client client,
                                    std::optional<model::DndSchedule> schedule);
ProfileCall engine_update_profile(tamsel_core::client::Client client,
                                  std::optional<std::string> name,
                                  std::optional<std::string> status_text);

struct Options {
    // Hands the Store to the reader; by default the engine's, under its read lock. Scenes drawn
    // without a server give one of their own.
    std::function<void(const std::function<void(const tamsel_core::store::Store&)>&)> read_store;
    // The menu-bar item; by default the platform's.
    std::function<void(bool)> set_menu_bar_visible;
    std::function<void(std::uint32_t)> set_menu_bar_unread;
    // The name of the desktop's program with notification settings (none when it has none),
    // and opening it; by default the platform's.
    std::function<std::optional<std::string>()> notification_settings;
    std::function<void()> open_notification_settings;
    // The requests; by default the engine's.
    std::function<ProfileCall(tamsel_core::client::Client, std::optional<model::DndSchedule>)>
        set_dnd_schedule;
    std::function<ProfileCall(tamsel_core::client::Client, std::optional<std::string>,
                              std::optional<std::string>)>
        update_profile;
};

// What one render copied: the preferences and, while an account runs, the signed-in user.
struct Snapshot {
    prefs::Prefs prefs;
    std::optional<model::User> me;
    std::string workspace;
};

class Pane;

class Settings : public QWidget {
    Q_OBJECT
  public:
    // The inputs hold the user's name and status when the engine's store knows the user.
    explicit Settings(std::optional<tamsel_core::client::Client> client, QWidget* parent = nullptr,
                      Options options = {});
    ~Settings() override;

    QSize sizeHint() const override { return {kWidth, kHeight}; }

    QLineEdit* name_input() const { return name_; }
    QLineEdit* status_input() const { return status_; }
    SmallButton* sign_out_button() const { return sign_out_; }
    // "Saved" or "Couldn't save" after a save, none again once either input is edited.
    const std::optional<QString>& note() const { return note_; }
    Section section() const { return section_; }
    void set_section(Section section);
    // The sections the sidebar lists.
    std::vector<Section> sections() const;
    const Snapshot& snapshot() const { return shot_; }
    QScrollArea* pane_area() const { return area_; }

    // The targets of the sidebar and of the pane, in this widget's coordinates.
    hit::Registry targets();
    // Activates the element as a click would; false when it is not there.
    bool click(const QString& id);

    // Copies what the view shows and lays the pane out again.
    void rerender();

  Q_SIGNALS:
    void rendered();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class Pane;
    void read(const std::function<void(const tamsel_core::store::Store&)>& reader) const;
    Snapshot copy_snapshot() const;
    void fill_inputs(const model::User& me);
    void sidebar_targets(hit::Registry& out);
    // Tab walks the sections, then the pane's controls.
    void order_keys();

    // A preference change: applied and saved, the theme applied again, every window redrawn.
    void change(const std::function<void(prefs::Prefs&)>& change);
    void flip_menu_bar();
    std::optional<model::DndSchedule> schedule() const;
    void toggle_quiet_hours();
    void step_quiet_hours(bool start, std::uint16_t target);
    void pick_days(std::uint8_t days);
    void set_schedule(std::optional<model::DndSchedule> schedule);
    void save_profile(bool is_name);
    void sign_out();

    std::optional<tamsel_core::client::Client> client_;
    Options options_;
    Section section_ = Section::General;
    bool filled_ = false;
    // Asked once: the desktop's programs do not come and go while the window is open.
    std::optional<std::string> notification_settings_;
    std::optional<QString> note_;
    Snapshot shot_;
    QLineEdit* name_;
    QLineEdit* status_;
    SmallButton* sign_out_;
    QScrollArea* area_;
    Pane* pane_;
    std::shared_ptr<ChangeQueue> changes_;
    hit::Clicks clicks_;
    focus::Targets* keys_ = nullptr;
    QString hovered_;
};

}  // namespace tamsel::ui::settings

/*
 * Runs a real Session against a real client and a development server, while fake views and huddles
 * note what the session asks of them. SessionTest starts the server, connects the client and
 * builds the session in make(), handing it a FakeFactory. The factory's fakes all write into one
 * shared Record, which tests read to see what the session did. The Record also holds the event
 * sinks the session passed to its views, so a test can act as a view by calling one. The session
 * must be destroyed before the client it refers to.
 */
#pragma once

// The session over the real engine and the development server, its views replaced by
// recording fakes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app_fixture.hpp"
#include "platform/badge.hpp"
#include "platform/fake/badge.hpp"
#include "session/session.hpp"
#include "ui/sidebar/order.hpp"

namespace app_testing {
namespace session_fakes {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel::session::Session;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
namespace s = tamsel::session;

// What the fake views were asked to do.
struct Record {
    std::vector<s::ConversationSpec> made;
    // Counted per channel, not per view: if a conversation is made again for the same channel, its
    // refreshes add to the same number. A channel without calls has no entry.
    std::map<ids::ChannelId, int> refreshes;
    std::map<ids::ChannelId, int> composer_focus;
    // Keeps only the latest seq for a channel, so an earlier highlight is overwritten.
    std::map<ids::ChannelId, std::int64_t> highlighted;
    int home_made = 0;
    int home_refreshes = 0;
    int home_open_first = 0;
    int home_focus = 0;
    std::vector<s::HomeTab> home_tabs;
    std::vector<std::pair<std::string, s::SearchScope>> queries;
    std::vector<bool> search_focus;
    int threads_made = 0;
    int details_made = 0;
    // The sink of the latest view of its kind. It is empty until the session makes one, and
    // calling an empty sink is an error, so a test must first bring the view up.
    s::Sink<s::HomeEvent> home_events;
    s::Sink<s::SearchEvent> search_events;
    s::Sink<s::DirectoryEvent> directory_events;
    // What the directory was told of the conversation being opened, in order.
    std::vector<std::optional<std::vector<ids::UserId>>> directory_opening;
    std::map<ids::ChannelId, s::Sink<s::DetailsEvent>> details_events;
    std::map<ids::ChannelId, s::Sink<s::ConversationEvent>> conversation_events;
    // Pictures the cache answers, by file.
    std::map<ids::FileId, tamsel::ui::emoji::PictureHandle> pictures;
    // Files asked for in call order, repeats included, whether or not there was a picture to
    // answer with.
    std::vector<ids::FileId> asked;
    std::vector<tamsel::ui::overlay::OverlayKind> overlays;
    std::vector<s::OverlaySpec> overlay_specs;
    // One sink for all overlays: opening a second overlay replaces the first one's.
    s::Sink<tamsel::ui::overlay::OverlayEvent> overlay_events;
    std::map<ids::ChannelId, int> confirm_leave;
    // Whether the main window counts as the active window.
    bool active = false;
    // The monotonic clock the session reads; none: the real one.
    std::optional<tamsel_core::store::Instant> now;
    // The huddles made, and what the session did to them.
    std::vector<tamsel::call::CallSpec> call_specs;
    std::vector<ids::ChannelId> left;
    int ended_elsewhere = 0;
    // When the huddles say they began, in ms since the Unix epoch.
    std::int64_t call_started = 0;
};

// A huddle that only records; its flags are the session's to set.
class FakeCall : public tamsel::call::CallHandle {
  public:
    // The shared state comes from the same helper for a given spec, and the channel is copied
    // because the spec belongs to the caller.
    FakeCall(std::shared_ptr<Record> r, const tamsel::call::CallSpec& spec)
        : r_(std::move(r)), channel_(spec.channel), shared_(tamsel::call::shared_for(spec)) {}
    const ids::ChannelId& channel() const override { return channel_; }
    void leave() override { r_->left.push_back(channel_); }
    // Calls back before it returns, as there is no real huddle to wait for. Code that relies on a
    // later callback is not tested by this.
    void leave_and_wait(std::function<void()> left) override {
        leave();
        left();
    }
    void toggle_mic() override {}
    void toggle_camera() override {}
    void toggle_share() override {}
    void toggle_hand() override {}
    void ended_elsewhere() override { ++r_->ended_elsewhere; }
    const std::shared_ptr<tamsel::call::Shared>& shared() const override { return shared_; }
    std::int64_t started_at() const override { return r_->call_started; }
    // Plays the huddle's side: sends the signal as if the user had asked for something in the
    // huddle's own window.
    void ask(tamsel::call::CallEvent event) { Q_EMIT call_event(event); }
    // The flag is guarded by the shared state's mutex, so it is read under the lock.
    bool on_screen() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->viewing;
    }

  private:
    std::shared_ptr<Record> r_;
    ids::ChannelId channel_;
    std::shared_ptr<tamsel::call::Shared> shared_;
};

// A bare widget with an owner, made along with the fake that holds it. If the session gives it a
// parent, the fake must still die before that parent, or the widget would be deleted twice.
struct Widget {
    std::unique_ptr<QWidget> w = std::make_unique<QWidget>();
    QWidget* get() { return w.get(); }
};

class FakeMedia : public s::Media {
  public:
    explicit FakeMedia(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    // Notes the request before looking, so a missing picture is recorded too. The size is ignored,
    // and null is the answer for a file the test did not set up.
    tamsel::ui::emoji::PictureHandle picture(const model::FileInfo& file, std::uint32_t) override {
        r_->asked.push_back(file.id);
        auto it = r_->pictures.find(file.id);
        return it == r_->pictures.end() ? nullptr : it->second;
    }

  private:
    std::shared_ptr<Record> r_;
};

// Does nothing but count, under the channel it was made for. The record is shared, so the numbers
// outlive the view.
class FakeConversation : public s::ConversationView {
  public:
    FakeConversation(std::shared_ptr<Record> r, ids::ChannelId c) : r_(std::move(r)), c_(c) {}
    QWidget* widget() override { return w_.get(); }
    void refresh() override { ++r_->refreshes[c_]; }
    void focus_composer() override { ++r_->composer_focus[c_]; }
    void highlight(std::int64_t seq) override { r_->highlighted[c_] = seq; }

  private:
    std::shared_ptr<Record> r_;
    ids::ChannelId c_;
    Widget w_;
};

class FakeThread : public s::ThreadPanel {
  public:
    // Keeps its own copy of the spec, because channel() and root() return references into it.
    FakeThread(std::shared_ptr<Record> r, const s::ThreadSpec& spec)
        : r_(std::move(r)), spec_(spec) {}
    QWidget* widget() override { return w_.get(); }
    const ids::ChannelId& channel() const override { return spec_.channel; }
    const ids::MessageId& root() const override { return spec_.root; }
    void highlight(std::int64_t) override {}
    void rerender() override {}
    void focus_composer() override {}

  private:
    std::shared_ptr<Record> r_;
    s::ThreadSpec spec_;
    Widget w_;
};

class FakeHome : public s::HomeList {
  public:
    FakeHome(std::shared_ptr<Record> r, s::HomeTab tab) : r_(std::move(r)), tab_(tab) {}
    QWidget* widget() override { return w_.get(); }
    s::HomeTab tab() const override { return tab_; }
    // A switch also counts as a refresh: one call adds an entry to home_tabs and 1 to
    // home_refreshes. The tab given at construction adds to neither.
    void switch_to(s::HomeTab tab) override {
        tab_ = tab;
        r_->home_tabs.push_back(tab);
        refresh();
    }
    void refresh() override { ++r_->home_refreshes; }
    void open_first(bool) override { ++r_->home_open_first; }
    void focus() override { ++r_->home_focus; }

  private:
    std::shared_ptr<Record> r_;
    s::HomeTab tab_;
    Widget w_;
};

class FakeSearch : public s::SearchView {
  public:
    explicit FakeSearch(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    QWidget* widget() override { return w_.get(); }
    void set_query(const std::string& q, s::SearchScope scope) override {
        r_->queries.emplace_back(q, scope);
    }
    void focus(bool select_all) override { r_->search_focus.push_back(select_all); }

  private:
    std::shared_ptr<Record> r_;
    Widget w_;
};

// Also stands in for overlays, which is why the record may be null.
class FakeDirectory : public s::DirectoryList {
  public:
    explicit FakeDirectory(std::shared_ptr<Record> r = nullptr) : r_(std::move(r)) {}
    QWidget* widget() override { return w_.get(); }
    bool shows_page() const override { return false; }
    void show_first_pick() override {}
    void focus_input() override {}
    void opening(const std::optional<std::vector<ids::UserId>>& people) override {
        if (r_) r_->directory_opening.push_back(people);
    }

  private:
    std::shared_ptr<Record> r_;
    Widget w_;
};

class FakeDetails : public s::DetailsPanel {
  public:
    FakeDetails(std::shared_ptr<Record> r, ids::ChannelId c) : r_(std::move(r)), c_(c) {}
    void confirm_leave() override { ++r_->confirm_leave[c_]; }
    QWidget* widget() override { return w_.get(); }
    const ids::ChannelId& channel() const override { return c_; }
    void reload() override {}
    bool showing_pins() const override { return pins_; }
    // Stays set for the life of this panel. A new panel for the same channel starts without pins.
    void show_pins() override { pins_ = true; }

  private:
    std::shared_ptr<Record> r_;
    ids::ChannelId c_;
    bool pins_ = false;
    Widget w_;
};

// Each method records the call, keeps the sink and returns a fresh fake, so a test can tell a view
// that was made again from one that was reused.
class FakeFactory : public s::ViewFactory {
  public:
    explicit FakeFactory(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    std::unique_ptr<s::Media> media(const Client&) override {
        return std::make_unique<FakeMedia>(r_);
    }
    std::unique_ptr<s::ConversationView> conversation(
        const Client&, s::Media&, const s::ConversationSpec& spec,
        s::Sink<s::ConversationEvent> events) override {
        r_->made.push_back(spec);
        // Replaced when the same channel is made again, so events go in through the newest view's
        // sink.
        r_->conversation_events[spec.channel] = std::move(events);
        return std::make_unique<FakeConversation>(r_, spec.channel);
    }
    // The event sink is dropped, so tests cannot send thread events this way. Only the number of
    // panels made is kept.
    std::unique_ptr<s::ThreadPanel> thread(const Client&, s::Media&, const s::ThreadSpec& spec,
                                           s::Sink<s::ThreadEvent>) override {
        ++r_->threads_made;
        return std::make_unique<FakeThread>(r_, spec);
    }
    std::unique_ptr<s::HomeList> home(const Client&, s::HomeTab tab,
                                      s::Sink<s::HomeEvent> events) override {
        ++r_->home_made;
        r_->home_events = std::move(events);
        return std::make_unique<FakeHome>(r_, tab);
    }
    std::unique_ptr<s::SearchView> search(const Client&, s::Media&,
                                          s::Sink<s::SearchEvent> events) override {
        r_->search_events = std::move(events);
        return std::make_unique<FakeSearch>(r_);
    }
    std::unique_ptr<s::DirectoryList> directory(const Client&,
                                                s::Sink<s::DirectoryEvent> events) override {
        r_->directory_events = std::move(events);
        return std::make_unique<FakeDirectory>(r_);
    }
    std::unique_ptr<s::DetailsPanel> details(const Client&, const ids::ChannelId& channel,
                                             s::Sink<s::DetailsEvent> events) override {
        ++r_->details_made;
        r_->details_events[channel] = std::move(events);
        return std::make_unique<FakeDetails>(r_, channel);
    }
    std::unique_ptr<s::View> overlay(const Client&, const s::OverlaySpec& spec,
                                     s::Sink<tamsel::ui::overlay::OverlayEvent> events) override {
        r_->overlays.push_back(spec.kind);
        r_->overlay_specs.push_back(spec);
        r_->overlay_events = std::move(events);
        // Made without a record, so the overlay leaves no trace beyond the three entries above.
        return std::make_unique<FakeDirectory>();
    }

  private:
    std::shared_ptr<Record> r_;
};

class SessionTest : public AppTest {
  protected:
    SessionTest() : SessionTest(std::nullopt) {}
    // `release`: what the server announces as the latest build; `messages`: how many the
    // workspace is seeded with.
    // `delays`: operations the server answers only after a while.
    explicit SessionTest(std::optional<tamsel_devserver::Release> release,
                         std::uint32_t messages = 300,
                         std::map<std::string, std::chrono::milliseconds, std::less<>> delays = {})
        : badge_(std::make_shared<tamsel::platform::fake::BadgeState>()) {
        // Set before any session exists, so every badge change goes to badge_ and not to the
        // desktop.
        tamsel::platform::badge::set_backend(tamsel::platform::fake::badge_backend(badge_));
        tamsel_devserver::Config c;
        c.port = 0;
        c.channels = 60;
        c.messages = messages;
        c.release = std::move(release);
        c.delays = std::move(delays);
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto session = stored();
        client_ = Client::start_with_cache(session.server, session.token, std::nullopt, quick());
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void, and
        // a constructor is not one.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   !client_->store()->channels.empty();
        }));
    }
    ~SessionTest() override {
        // The session refers to the client, so it goes first, while the client still runs. The
        // badge backend is taken away last, after the session can no longer use it.
        session_.reset();
        client_->shutdown();
        tamsel::platform::badge::set_backend(nullptr);
    }

    // The session; unless the hooks say otherwise, the main window's activity, the clock and
    // the huddles are the record's.
    Session& make(s::Hooks hooks = {}) {
        // The lambdas hold the record by shared pointer, so they stay valid as long as the session
        // keeps them. A main_active from the caller is kept, while the two hooks below are set in
        // any case.
        if (!hooks.main_active) hooks.main_active = [r = record_] { return r->active; };
        // Looked up at every call, so a test can move the session's time by changing now in the
        // record, even after make().
        hooks.now = [r = record_] { return r->now.value_or(std::chrono::steady_clock::now()); };
        hooks.make_call = [r = record_](const tamsel::call::CallSpec& spec) {
            r->call_specs.push_back(spec);
            return std::make_unique<FakeCall>(r, spec);
        };
        // Calling make() again builds the new session first and only then destroys the old one, so
        // for a moment both exist on the same client.
        session_ = std::make_unique<Session>(*client_, std::make_unique<FakeFactory>(record_),
                                             nullptr, std::move(hooks));
        return *session_;
    }

    ids::ChannelId named(const std::string& name) {
        const auto store = client_->store();
        // An unknown name fails the test without stopping it, and the caller goes on with an empty
        // id.
        for (const auto& state : store->channels)
            if (state.channel.name == name) return state.channel.id;
        ADD_FAILURE() << "no channel " << name;
        return {};
    }
    // Takes the first user whose name starts with the text: "an" finds "ana" but not "joan". If
    // several match, the store's order decides, so give enough letters.
    ids::UserId user(const std::string& handle_prefix) {
        const auto store = client_->store();
        for (const auto& [id, u] : store->users)
            if (u.name.rfind(handle_prefix, 0) == 0) return id;
        ADD_FAILURE() << "no user " << handle_prefix;
        return {};
    }
    // The Store loses the channel as when the user left it elsewhere.
    void leave(const ids::ChannelId& channel) {
        // Changes the store first and announces it second, so listeners that read the store on the
        // news find the channel gone. The server is not told.
        client_->apply_own(tamsel_proto::model::user_event::ChannelLeft{channel});
        client_->emit(Change::channels());
    }
    // The sidebar's own ordering applied to the current channels, so tests compare with the same
    // rule the program uses.
    std::vector<ids::ChannelId> order() {
        const auto store = client_->store();
        return tamsel::ui::sidebar::order(store->channels.states(), {});
    }
    std::shared_ptr<tamsel::platform::fake::BadgeState> badge_;
    // One record for the whole test: the factory, the fakes and the hooks all share it, also
    // across several calls of make().
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    std::optional<Client> client_;
    std::unique_ptr<Session> session_;
};

}  // namespace session_fakes
using session_fakes::SessionTest;
}  // namespace app_testing

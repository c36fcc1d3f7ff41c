/*
 * Gives a session a full set of views whose content is a centered label, so what the session asked
 * for can be read back as text. A small owner class builds the label and the optional editor, and
 * the view classes wrap it and forward their interface calls to it. A request to highlight a
 * message or switch a tab changes only the label's second line. Events flow back from just two of
 * these views, the home list and the overlay; the sinks passed for the conversation, the thread
 * and the directory are dropped. The factory at the end ties them together and passes the client
 * on only to the search and details views.
 */
#include "testing/stub_views.hpp"

#include <type_traits>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/details/details_panel.hpp"
#include "ui/search/search_view.hpp"

namespace tamsel::session {
namespace {

using tamsel_core::client::Client;

// Reads the bytes as UTF-8, so emoji and accented names in the specs survive the conversion.
QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// A label with the view's identity over an optional plain-text composer.
class Stub {
  public:
    // The placeholder pointer decides whether there is a composer: null makes none, and a draft is
    // then ignored. It is read only here and not kept, so it may point into a spec that goes away
    // afterwards.
    Stub(const char* name, const QString& identity, const std::string* placeholder,
         const std::optional<std::string>& draft)
        : widget_(new QWidget) {
        widget_->setObjectName(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(widget_);
        label_ = new QLabel(identity, widget_);
        label_->setObjectName(QStringLiteral("stub-identity"));
        // Without this the label would guess the format, and an identity or caption that looks
        // like markup would be drawn as rich text.
        label_->setTextFormat(Qt::PlainText);
        label_->setAlignment(Qt::AlignCenter);
        layout->addWidget(label_, 1);
        if (placeholder) {
            composer_ = new QPlainTextEdit(widget_);
            composer_->setObjectName(QStringLiteral("stub-composer"));
            composer_->setPlaceholderText(text(*placeholder));
            composer_->setMaximumHeight(80);
            // Wire text stays as it is: references the stub cannot resolve are kept, not lost.
            if (draft) composer_->setPlainText(text(*draft));
            layout->addWidget(composer_);
        }
    }
    // The widget starts without a parent. If it is later put under one that is destroyed first,
    // the QPointer has turned null and the delete does nothing; otherwise this frees the widget
    // with its label and composer.
    ~Stub() { delete widget_.data(); }
    // A copy would share the widget and its owner's duty to delete it.
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    QWidget* widget() const { return widget_; }
    void focus_composer() const {
        if (composer_) composer_->setFocus(Qt::OtherFocusReason);
    }
    void focus() const { widget_->setFocus(Qt::OtherFocusReason); }
    // Replaces the line below the identity instead of adding another: after "reply 3", a note of
    // "reply 5" leaves the identity and "reply 5". Needs the widget alive, as the label is its
    // child.
    void note(const QString& line) const { label_->setText(identity_line() + "\n" + line); }

  private:
    QString identity_line() const { return label_->text().section('\n', 0, 0); }

    // Tracks deletion by a parent. The two pointers below are plain ones to children of this
    // widget and are valid only as long as it is.
    QPointer<QWidget> widget_;
    QLabel* label_ = nullptr;
    QPlainTextEdit* composer_ = nullptr;
};

class StubConversation : public ConversationView {
  public:
    // Cuts the first 8 characters, the length of "Message ", so "Message #design" becomes "#design
    // · conversation". A placeholder of fewer than 8 characters makes substr throw
    // std::out_of_range.
    explicit StubConversation(const ConversationSpec& spec)
        : stub_("stub-conversation", text(spec.placeholder.substr(8)) + " · conversation",
                &spec.placeholder, spec.draft) {}
    QWidget* widget() override { return stub_.widget(); }
    void refresh() override {}
    void focus_composer() override { stub_.focus_composer(); }
    void highlight(std::int64_t seq) override { stub_.note(QStringLiteral("message %1").arg(seq)); }

  private:
    Stub stub_;
};

// Keeps its own copies of the channel and root ids because the accessors return references, which
// must stay valid after the spec is gone.
class StubThread : public ThreadPanel {
  public:
    explicit StubThread(const ThreadSpec& spec)
        : channel_(spec.channel),
          root_(spec.root),
          stub_("stub-thread", QStringLiteral("Thread ") + text(spec.root.to_string()),
                &spec.placeholder, spec.draft) {}
    QWidget* widget() override { return stub_.widget(); }
    const ids::ChannelId& channel() const override { return channel_; }
    const ids::MessageId& root() const override { return root_; }
    void highlight(std::int64_t seq) override { stub_.note(QStringLiteral("reply %1").arg(seq)); }
    void rerender() override {}
    void focus_composer() override { stub_.focus_composer(); }

  private:
    ids::ChannelId channel_;
    ids::MessageId root_;
    Stub stub_;
};

// Any tab past 2 gets the last name.
const char* tab_name(HomeTab tab) {
    switch (tab) {
        case 0:
            return "Inbox";
        case 1:
            return "Threads";
        case 2:
            return "Later";
        default:
            return "Drafts & sent";
    }
}

class StubHome : public HomeList {
  public:
    StubHome(HomeTab tab, Sink<HomeEvent> events)
        : tab_(tab), events_(std::move(events)), stub_("stub-home", tab_name(tab), nullptr, {}) {}
    QWidget* widget() override { return stub_.widget(); }
    HomeTab tab() const override { return tab_; }
    // The label's first line keeps the tab the list was made with; the current one appears below
    // it. Made for 0 and switched to 1, it reads "Inbox" over "Threads".
    void switch_to(HomeTab tab) override {
        tab_ = tab;
        stub_.note(tab_name(tab));
    }
    void refresh() override {}
    // There are no rows to open, so it reports Cleared at once, whatever the flag. The sink runs
    // inside this call, before open_first returns.
    void open_first(bool) override { events_(home_event::Cleared{}); }
    void focus() override { stub_.focus(); }

  private:
    HomeTab tab_;
    Sink<HomeEvent> events_;
    Stub stub_;
};

class StubDirectory : public DirectoryList {
  public:
    StubDirectory() : stub_("stub-directory", QStringLiteral("People"), nullptr, {}) {}
    QWidget* widget() override { return stub_.widget(); }
    bool shows_page() const override { return false; }
    void show_first_pick() override {}
    void focus_input() override { stub_.focus(); }

  private:
    Stub stub_;
};

// Names the overlay and the request it was made for, with a Close button.
class StubOverlay : public View {
  public:
    // The label text is fixed at construction from the spec, so a changed request needs a new
    // overlay.
    StubOverlay(const OverlaySpec& spec, Sink<ui::overlay::OverlayEvent> events)
        : stub_("stub-overlay", identity(spec) + values(spec), nullptr, std::nullopt) {
        auto* close = new QPushButton(QStringLiteral("Close"), stub_.widget());
        close->setObjectName(QStringLiteral("stub-overlay-close"));
        stub_.widget()->layout()->addWidget(close);
        // The sink moves into the connection and lives as long as the button. A click only sends
        // Close; the overlay does not remove itself, that is up to whoever receives the event.
        QObject::connect(close, &QPushButton::clicked, close,
                         [events = std::move(events)] { events(ui::overlay::event::Close{}); });
        stub_.widget()->setMinimumHeight(160);
    }
    QWidget* widget() override { return stub_.widget(); }

  private:
    // The values the overlay starts from, one per line.
    static QString values(const OverlaySpec& spec) {
        QStringList lines;
        // The number of recent entries is listed for the command bar alone, even when it is 0. The
        // values below depend on whether they are set, not on the overlay's kind.
        if (std::holds_alternative<ui::overlay::kind::CommandBar>(spec.kind))
            lines << QStringLiteral("%1 recent").arg(spec.recent.size());
        if (spec.status)
            lines << text(spec.status->emoji + " " + spec.status->text) +
                         (std::holds_alternative<ui::clock::Lasts::Today>(spec.status->lasts.choice)
                              ? QStringLiteral(" · until the end of today")
                              : QString());
        if (spec.group)
            lines << text(spec.group->handle + " " + spec.group->name) +
                         QStringLiteral(" · %1 people").arg(spec.group->members.size());
        if (spec.bookmark) lines << text(spec.bookmark->url + " " + spec.bookmark->title);
        // The index counts from 0 and is shown from 1: index 0 of three pictures reads "1 of 3 · "
        // and the caption.
        if (!spec.pictures.empty())
            lines << QStringLiteral("%1 of %2 · ").arg(spec.index + 1).arg(spec.pictures.size()) +
                         text(spec.caption);
        // The leading line break keeps the identity alone on the first line. With no values
        // nothing is added, so the label has no empty second line.
        return lines.isEmpty() ? QString() : "\n" + lines.join('\n');
    }

    static QString identity(const OverlaySpec& spec) {
        namespace k = ui::overlay::kind;
        // Picks the text by the type held in the variant. A new overlay kind needs its own branch
        // here, since the chain has no fallback text. Channels, groups and bookmarks appear by id,
        // because the stub gets no client to look names up in.
        return std::visit(
            [](const auto& kind) -> QString {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, k::CommandBar>) return "Command bar";
                if constexpr (std::is_same_v<K, k::BrowseChannels>) return "Browse channels";
                if constexpr (std::is_same_v<K, k::NewChannel>) return "New channel";
                if constexpr (std::is_same_v<K, k::NewMessage>) return "New message";
                if constexpr (std::is_same_v<K, k::AddPeople>)
                    return "Add people to " + text(kind.channel.to_string());
                if constexpr (std::is_same_v<K, k::AddEmoji>) return "Add emoji";
                if constexpr (std::is_same_v<K, k::SetStatus>) return "Set status";
                // An unset group id means a group about to be made, a set one an edit; bookmarks
                // below follow the same rule.
                if constexpr (std::is_same_v<K, k::Group>)
                    return kind.group ? "Edit group " + text(kind.group->to_string())
                                      : QStringLiteral("New group");
                if constexpr (std::is_same_v<K, k::Bookmark>)
                    return (kind.id ? "Edit bookmark " + text(kind.id->to_string())
                                    : QStringLiteral("Add a bookmark")) +
                           " in " + text(kind.channel.to_string());
                if constexpr (std::is_same_v<K, k::Viewer>) return "Viewer";
                if constexpr (std::is_same_v<K, k::Invite>) return "Invite people";
            },
            spec.kind);
    }

    Stub stub_;
};

class StubFactory : public ViewFactory {
  public:
    std::unique_ptr<Media> media(const Client&) override { return std::make_unique<NullMedia>(); }
    std::unique_ptr<ConversationView> conversation(const Client&, Media&,
                                                   const ConversationSpec& spec,
                                                   Sink<ConversationEvent>) override {
        return std::make_unique<StubConversation>(spec);
    }
    std::unique_ptr<ThreadPanel> thread(const Client&, Media&, const ThreadSpec& spec,
                                        Sink<ThreadEvent>) override {
        return std::make_unique<StubThread>(spec);
    }
    std::unique_ptr<HomeList> home(const Client&, HomeTab tab, Sink<HomeEvent> events) override {
        return std::make_unique<StubHome>(tab, std::move(events));
    }
    // The search view needs nothing a stub would spare: the real one.
    std::unique_ptr<SearchView> search(const Client& client, Media& media,
                                       Sink<SearchEvent> events) override {
        return std::make_unique<ui::search::SearchView>(client, media, std::move(events));
    }
    std::unique_ptr<DirectoryList> directory(const Client&, Sink<DirectoryEvent>) override {
        return std::make_unique<StubDirectory>();
    }
    // The details panel needs nothing a stub would spare: the real one.
    std::unique_ptr<DetailsPanel> details(const Client& client, const ids::ChannelId& channel,
                                          Sink<DetailsEvent> events) override {
        return std::make_unique<ui::details::DetailsHandle>(
            new ui::details::DetailsPanel(client, channel, std::move(events)));
    }
    std::unique_ptr<View> overlay(const Client&, const OverlaySpec& spec,
                                  Sink<ui::overlay::OverlayEvent> events) override {
        return std::make_unique<StubOverlay>(spec, std::move(events));
    }
};

}  // namespace

ui::emoji::PictureHandle NullMedia::picture(const model::FileInfo&, std::uint32_t) {
    return nullptr;
}

std::unique_ptr<ViewFactory> stub_factory() {
    return std::make_unique<StubFactory>();
}

}  // namespace tamsel::session

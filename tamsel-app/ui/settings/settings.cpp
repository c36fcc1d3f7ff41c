#include "ui/settings/settings.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <boost/asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/spawn.hpp"

namespace tamsel::ui::settings {
namespace {

using tamsel_core::client::Client;
using tamsel_core::client::Outcome;

// The coroutine holds its own copy of the handle: the window may close before it ends.
boost::asio::awaitable<bool> save(Client client, std::optional<std::string> name,
                                  std::optional<std::string> status) {
    const Outcome<tamsel_proto::model::User> saved =
        co_await client.update_profile(std::move(name), std::move(status));
    co_return saved.ok();
}

}  // namespace

Settings::Settings(std::optional<tamsel_core::client::Client> client, QWidget* parent)
    : QWidget(parent), client_(std::move(client)) {
    setObjectName(QStringLiteral("settings"));
    QString name, status;
    if (client_) {
        const auto store = client_->store();
        if (store->me) {
            name = QString::fromStdString(store->me->name);
            status = QString::fromStdString(store->me->status_text);
        }
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 32);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Profile"), this);
    title->setFont(theme::pixel_font(markup::sans_family(), 20, 600));
    column->addWidget(title);

    name_ = new QLineEdit(name, this);
    name_->setObjectName(QStringLiteral("settings-name"));
    name_->setPlaceholderText(QStringLiteral("Your name"));
    status_ = new QLineEdit(status, this);
    status_->setObjectName(QStringLiteral("settings-status"));
    status_->setPlaceholderText(QStringLiteral("What are you up to?"));
    for (auto* input : {name_, status_}) {
        input->setFont(theme::pixel_font(markup::sans_family(), 13));
        input->setMinimumHeight(32);
        input->setMaximumWidth(420);
        column->addWidget(input);
        connect(input, &QLineEdit::textChanged, this, [this] { note_->clear(); });
        connect(input, &QLineEdit::editingFinished, this,
                [this, input] { save_profile(input == name_); });
    }
    column->addStretch(1);

    auto* account = new QHBoxLayout;
    account->setSpacing(12);
    sign_out_ = new QPushButton(QStringLiteral("Sign out"), this);
    sign_out_->setObjectName(QStringLiteral("settings-sign-out"));
    connect(sign_out_, &QPushButton::clicked, this, [] { app::sign_out(std::nullopt); });
    account->addWidget(sign_out_);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("settings-note"));
    note_->setFont(theme::pixel_font(markup::sans_family(), 13));
    account->addWidget(note_);
    account->addStretch(1);
    column->addLayout(account);

    // Signed out, nothing here would reach an account.
    if (!client_) {
        for (QWidget* part : {static_cast<QWidget*>(title), static_cast<QWidget*>(name_),
                              static_cast<QWidget*>(status_), static_cast<QWidget*>(sign_out_)})
            part->hide();
    }
}

Settings::~Settings() {
    // A field that loses the focus while the window goes would save into a view half gone.
    for (QLineEdit* input : {name_, status_}) input->disconnect(this);
}

void Settings::save_profile(bool is_name) {
    if (!client_) return;
    const QLineEdit* input = is_name ? name_ : status_;
    const std::string value = input->text().trimmed().toStdString();
    std::optional<tamsel_proto::model::User> me;
    {
        const auto store = client_->store();
        me = store->me;
    }
    if (me && value == (is_name ? me->name : me->status_text)) return;
    // A name is never cleared; an empty status clears the status line.
    if (is_name && value.empty()) return;
    auto name = is_name ? std::optional<std::string>(value) : std::nullopt;
    auto status = is_name ? std::nullopt : std::optional<std::string>(value);
    const auto shown = [this](bool saved) {
        note_->setText(saved ? QStringLiteral("Saved") : QStringLiteral("Couldn't save"));
    };
    if (!spawn(this, *client_, save(*client_, std::move(name), std::move(status)), shown))
        shown(false);
}

}  // namespace tamsel::ui::settings

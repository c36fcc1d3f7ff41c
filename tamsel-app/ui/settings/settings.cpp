#include "ui/settings/settings.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/app.hpp"
#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::settings {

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
    }
    column->addStretch(1);

    sign_out_ = new QPushButton(QStringLiteral("Sign out"), this);
    sign_out_->setObjectName(QStringLiteral("settings-sign-out"));
    connect(sign_out_, &QPushButton::clicked, this, [] { app::sign_out(std::nullopt); });
    column->addWidget(sign_out_, 0, Qt::AlignLeft);
}

}  // namespace tamsel::ui::settings

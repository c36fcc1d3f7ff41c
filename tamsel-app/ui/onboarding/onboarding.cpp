#include "ui/onboarding/onboarding.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include "app/assets.hpp"
#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::onboarding {
namespace {

constexpr int kCardWidth = 340;
constexpr int kBrandPx = 56;

// The message box: its text on a rounded fill.
class Notice : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme::tokens().palette().accent_soft.color());
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        painter.end();
        QLabel::paintEvent(event);
    }
};

QLabel* label(const QString& text, double px, int weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::pixel_font(markup::sans_family(), px, weight));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A wrapped label in the card is as high as its lines at the card's width. The window's layout
// would ask its height at the window's width, find fewer lines and squeeze what follows.
void keep_lines(QLabel* label) {
    label->setMinimumHeight(label->heightForWidth(kCardWidth));
}

QWidget* field(const QString& caption, QLineEdit* input, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = label(caption, 12, 500, box);
    title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    input->setFont(theme::pixel_font(markup::sans_family(), 13));
    input->setMinimumHeight(32);
    column->addWidget(input);
    return box;
}

}  // namespace

std::string host(std::string_view server) {
    while (server.starts_with("https://")) server.remove_prefix(8);
    while (server.starts_with("http://")) server.remove_prefix(7);
    return std::string(server);
}

Onboarding::Onboarding(std::optional<std::string> message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboarding"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 28, 0, 32);
    auto* card = new QWidget(this);
    card->setFixedWidth(kCardWidth);
    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(2);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* brand = new QLabel(card);
    const auto png = assets::assets().load(assets::kBrandPath);
    QPixmap picture;
    if (png && png.value()) picture.loadFromData(*png.value(), "PNG");
    if (!picture.isNull()) {
        const qreal ratio = devicePixelRatioF();
        picture = picture.scaled(QSize(kBrandPx, kBrandPx) * ratio, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        brand->setPixmap(picture);
    }
    brand->setFixedSize(kBrandPx, kBrandPx);
    header->addWidget(brand);
    header->addWidget(label(QStringLiteral("Welcome to Tamsel"), 24, 600, card));
    auto* subtitle =
        label(QStringLiteral("Enter the address of your team's Tamsel server."), 13, 400, card);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    keep_lines(subtitle);
    header->addWidget(subtitle);
    column->addLayout(header);

    notice_ = new Notice(message ? QString::fromStdString(*message) : QString(), card);
    notice_->setFont(theme::pixel_font(markup::sans_family(), 13));
    notice_->setWordWrap(true);
    notice_->setTextFormat(Qt::PlainText);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setContentsMargins(12, 8, 12, 8);
    notice_->setVisible(message.has_value());
    keep_lines(notice_);
    column->addWidget(notice_);

    server_ = new QLineEdit(card);
    server_->setObjectName(QStringLiteral("server-input"));
    server_->setPlaceholderText(QStringLiteral("chat.example.com"));
    if (auto last = prefs::get().last_server) server_->setText(QString::fromStdString(host(*last)));
    email_ = new QLineEdit(card);
    email_->setObjectName(QStringLiteral("email-input"));
    email_->setPlaceholderText(QStringLiteral("you@example.com"));
    auto* form = new QVBoxLayout;
    form->setSpacing(16);
    form->addWidget(field(QStringLiteral("Server address"), server_, card));
    form->addWidget(field(QStringLiteral("Email"), email_, card));
    column->addLayout(form);
    server_->setFocus();
}

void Onboarding::prefill(const std::string& server, const std::optional<std::string>& address) {
    if (busy_) return;
    server_->setText(QString::fromStdString(server));
    if (address) email_->setText(QString::fromStdString(*address));
}

Onboarding* open(std::optional<std::string> message) {
    auto* window = new Onboarding(std::move(message));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Sign in to Tamsel"));
    window->resize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    window->show();
    return window;
}

}  // namespace tamsel::ui::onboarding

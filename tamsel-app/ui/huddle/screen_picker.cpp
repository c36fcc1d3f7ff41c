/*
 * Asks the person which screen or window to share and passes on the row they choose, or none.
 * ask() queues the question to the UI thread, where a ScreenPicker is built from the choices; its
 * PickerList keeps the selection and the scrolling, while keys and buttons go through the picker.
 * Share, Cancel, closing and destruction all lead to finish(), which gives the answer once. Rows
 * keep the order of the choices, since the answer is an index.
 */
#include "ui/huddle/screen_picker.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/small_button.hpp"

namespace tamsel::ui::huddle {

namespace screen = tamsel_media::screen;

namespace {

constexpr int kHeadingTop = 18;
constexpr int kListTop = 72;
constexpr int kRowInset = 12;
constexpr int kSizeWidth = 96;
constexpr int kButtonsGap = 16;
constexpr int kButtonGap = 8;

QString size_text(std::uint32_t width, std::uint32_t height) {
    return QString::number(width) + QStringLiteral(" \u00D7 ") + QString::number(height);
}

QFont title_font() {
    return theme::pixel_font(markup::sans_family(), 13.5, 500);
}
QFont detail_font() {
    return theme::pixel_font(markup::sans_family(), 12);
}

}  // namespace

std::vector<PickerRow> picker_rows(const std::vector<screen::Choice>& choices) {
    std::vector<PickerRow> rows;
    rows.reserve(choices.size());
    // Screens are numbered by a count of their own, not by row: window, screen, screen gives
    // "Screen 1" and "Screen 2" in rows 1 and 2.
    int screens = 0;
    for (const auto& choice : choices) {
        PickerRow row;
        row.size = size_text(choice.width, choice.height);
        if (choice.kind == screen::Choice::Kind::screen) {
            row.screen = true;
            row.title = QStringLiteral("Screen ") + QString::number(++screens);
        } else {
            row.title = markup::clean_line(choice.title);
            if (row.title.trimmed().isEmpty()) row.title = QStringLiteral("Untitled window");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows, painted, with the choice and a scroll bar when they are more than fit.
class PickerList : public QWidget {
  public:
    PickerList(const std::vector<PickerRow>& rows, ScreenPicker* picker)
        : QWidget(picker), rows_(rows), picker_(picker), bar_(new QScrollBar(Qt::Vertical, this)) {
        setObjectName(QStringLiteral("screen-picker-list"));
        setFocusPolicy(Qt::StrongFocus);
        const int shown = std::min<int>(static_cast<int>(rows_.size()), kPickerRowsShown);
        setFixedSize(kPickerWidth - 2 * kPickerPadding, std::max(shown, 1) * kPickerRowHeight);
        const int hidden = static_cast<int>(rows_.size()) - shown;
        bar_->setVisible(hidden > 0);
        // The bar counts pixels, and its end is the height of the rows that do not fit: with three
        // rows too many it runs to 3 × kPickerRowHeight, where the last row meets the bottom edge.
        bar_->setRange(0, std::max(hidden, 0) * kPickerRowHeight);
        bar_->setSingleStep(kPickerRowHeight / 2);
        bar_->setPageStep(height());
        bar_->setGeometry(width() - bar_->sizeHint().width(), 0, bar_->sizeHint().width(),
                          height());
        connect(bar_, &QScrollBar::valueChanged, this, [this] { update(); });
        name_selected();
    }

    std::size_t selected() const { return selected_; }
    void select(std::size_t row) {
        if (rows_.empty()) return;
        // A row past the end means the last one, which lets a caller pass row + 1 without a check:
        // with five rows, select(9) takes row 4.
        selected_ = std::min(row, rows_.size() - 1);
        const int top = static_cast<int>(selected_) * kPickerRowHeight;
        // Scrolls only as far as brings the row into view. In a list four rows high and at the
        // top, row 5 has its bottom at six row heights, so the bar goes to 6 − 4 = 2 of them; a
        // row already in full view moves nothing.
        if (top < bar_->value()) bar_->setValue(top);
        if (top + kPickerRowHeight > bar_->value() + height())
            bar_->setValue(top + kPickerRowHeight - height());
        name_selected();
        update();
    }
    QRectF row_rect(std::size_t row) const {
        // isVisible() also depends on the picker being shown, so until then rows take the full
        // width even if the list will have a bar.
        const double right = bar_->isVisible() ? bar_->width() + 4 : 0;
        return QRectF(0, static_cast<double>(row) * kPickerRowHeight - bar_->value(),
                      width() - right, kPickerRowHeight);
    }
    double title_width(std::size_t row) const {
        // Insets to the left of the title, between title and size, and to the right of the size, 3
        // × 12, and 96 for the size take 132 px: a 400 px row leaves 268.
        return row_rect(row).width() - 3 * kRowInset - kSizeWidth;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const auto& palette = theme::tokens().palette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), palette.bg.color());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const QRectF r = row_rect(i);
            if (r.bottom() < 0 || r.top() > height()) continue;
            if (i == selected_) {
                p.setPen(Qt::NoPen);
                p.setBrush(palette.selection.color());
                p.drawRoundedRect(r.adjusted(2, 2, -2, -2), theme::kRadius, theme::kRadius);
            }
            p.setFont(title_font());
            p.setPen(palette.text.color());
            markup::draw_line(p, QRectF(r.left() + kRowInset, r.top(), title_width(i), r.height()),
                              markup::elided_line(title_font(), rows_[i].title, title_width(i)));
            p.setFont(detail_font());
            p.setPen(palette.text_secondary.color());
            p.drawText(QRectF(r.right() - kRowInset - kSizeWidth, r.top(), kSizeWidth, r.height()),
                       Qt::AlignRight | Qt::AlignVCenter, rows_[i].size);
        }
        // The frame comes last, over the rows, and without the brush the selected row left behind,
        // which would fill the list.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen((hasFocus() ? palette.strong : palette.border).color(), hasFocus() ? 2 : 1));
        const double inset = hasFocus() ? 1 : 0.5;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), theme::kRadius,
                          theme::kRadius);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (auto row = row_at(event->position())) select(*row);
        setFocus(Qt::MouseFocusReason);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (auto row = row_at(event->position())) {
            select(*row);
            picker_->share();
        }
    }
    void wheelEvent(QWheelEvent* event) override {
        // A usual wheel notch is 120, which moves 40 px; a positive delta scrolls up. The bar
        // keeps the value in its range.
        bar_->setValue(bar_->value() - event->angleDelta().y() / 3);
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }

  private:
    std::optional<std::size_t> row_at(QPointF at) const {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (row_rect(i).contains(at)) return i;
        return std::nullopt;
    }
    void name_selected() {
        if (rows_.empty()) return;
        const auto& row = rows_[selected_];
        setAccessibleName(row.title + QStringLiteral(", ") + row.size);
    }

    const std::vector<PickerRow>& rows_;
    ScreenPicker* picker_;
    QScrollBar* bar_;
    std::size_t selected_ = 0;
};

ScreenPicker::ScreenPicker(std::vector<screen::Choice> choices, Answer answer, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint),
      rows_(picker_rows(choices)),
      answer_(std::move(answer)) {
    setObjectName(QStringLiteral("screen-picker"));
    setWindowTitle(QStringLiteral("Share your screen"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    const auto& palette = theme::tokens().palette();
    // rows_ is filled by now, and the list's height decides where the buttons go and how tall the
    // window is.
    list_ = new PickerList(rows_, this);
    list_->move(kPickerPadding, kListTop);
    cancel_ = small_button(palette, QStringLiteral("screen-picker-cancel"),
                           QStringLiteral("Cancel"), SmallButtonKind::Plain, this);
    share_ = small_button(palette, QStringLiteral("screen-picker-share"), QStringLiteral("Share"),
                          SmallButtonKind::Strong, this);
    const int buttons_top = kListTop + list_->height() + kButtonsGap;
    const QSize share_size = share_->sizeHint();
    const QSize cancel_size = cancel_->sizeHint();
    share_->setGeometry(kPickerWidth - kPickerPadding - share_size.width(), buttons_top,
                        share_size.width(), share_size.height());
    cancel_->setGeometry(share_->x() - kButtonGap - cancel_size.width(), buttons_top,
                         cancel_size.width(), cancel_size.height());
    // With nothing to choose only Cancel remains; share() checks again because Enter reaches it
    // without the button.
    share_->setEnabled(!rows_.empty());
    connect(share_, &SmallButton::clicked, this, &ScreenPicker::share);
    connect(cancel_, &SmallButton::clicked, this, &ScreenPicker::cancel);
    setFixedSize(kPickerWidth, buttons_top + SmallButton::kHeight + kPickerPadding);
    // The list does not handle keys itself; Qt passes them on to the picker's keyPressEvent.
    list_->setFocus(Qt::OtherFocusReason);
}

ScreenPicker::~ScreenPicker() {
    // For a picker deleted without being closed; after a close the answer is already given and
    // this does nothing.
    finish(std::nullopt);
}

std::size_t ScreenPicker::selected() const {
    return list_->selected();
}

void ScreenPicker::select(std::size_t row) {
    list_->select(row);
}

QString ScreenPicker::drawn_title(std::size_t row) const {
    if (row >= rows_.size()) return {};
    return markup::elided_line(title_font(), rows_[row].title, list_->title_width(row));
}

void ScreenPicker::finish(std::optional<std::size_t> row) {
    // Taken out before it is called, so that a second finish(), even one from within the answer,
    // finds nothing to call.
    if (auto answer = std::exchange(answer_, nullptr)) answer(row);
}

void ScreenPicker::share() {
    if (rows_.empty()) return;
    // Before close(), since closeEvent() answers none if no answer has been given.
    finish(list_->selected());
    close();
}

void ScreenPicker::cancel() {
    finish(std::nullopt);
    close();
}

void ScreenPicker::paintEvent(QPaintEvent*) {
    const auto& palette = theme::tokens().palette();
    QPainter p(this);
    p.fillRect(rect(), palette.surface.color());
    p.setPen(palette.text.color());
    p.setFont(theme::pixel_font(markup::sans_family(), 16, 600));
    p.drawText(QRectF(kPickerPadding, kHeadingTop, width() - 2 * kPickerPadding, 22),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Share your screen"));
    p.setPen(palette.text_secondary.color());
    p.setFont(detail_font());
    p.drawText(QRectF(kPickerPadding, kHeadingTop + 24, width() - 2 * kPickerPadding, 20),
               Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Choose a screen or a window. Nothing is shared until you do."));
}

void ScreenPicker::keyPressEvent(QKeyEvent* event) {
    const std::size_t row = list_->selected();
    switch (event->key()) {
        case Qt::Key_Escape:
            return cancel();
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return share();
        case Qt::Key_Up:
            // row is unsigned: 0 − 1 would wrap to the largest value and select the last row.
            return select(row == 0 ? 0 : row - 1);
        case Qt::Key_Down:
            return select(row + 1);
        case Qt::Key_Home:
            return select(0);
        case Qt::Key_End:
            return select(rows_.empty() ? 0 : rows_.size() - 1);
        default:
            QWidget::keyPressEvent(event);
    }
}

void ScreenPicker::closeEvent(QCloseEvent* event) {
    finish(std::nullopt);
    QWidget::closeEvent(event);
}

namespace {

class WindowChooser final : public screen::Chooser {
  public:
    void ask(screen::Question question) override {
        // The question comes from the picker's thread; the window lives on the UI thread.
        QMetaObject::invokeMethod(
            qApp,
            [showing = showing_, question = std::move(question)] {
                // Checked when the queued call runs, because the question may have lapsed while it
                // waited.
                if (!question.open()) return;
                // One window at a time: closing the earlier picker answers its question with none,
                // if it is still unanswered.
                if (*showing) (*showing)->close();
                // Without a parent to own it, it is deleted on close, and the QPointer then
                // becomes null.
                auto* picker = new ScreenPicker(question.choices, question.answer);
                *showing = picker;
                // Over the window the person shares from, where no window manager places it.
                const QWidget* over = QApplication::activeWindow();
                const QScreen* primary = QGuiApplication::primaryScreen();
                const QRect area = over      ? over->frameGeometry()
                                   : primary ? primary->availableGeometry()
                                             : QRect();
                if (area.isValid())
                    picker->move(area.center() - QPoint(picker->width() / 2, picker->height() / 2));
                picker->show();
                picker->raise();
                picker->activateWindow();
            },
            Qt::QueuedConnection);
    }
    void retire() override {
        // Touches the widget directly, without a queued call as in ask(), so it has to run on the
        // UI thread.
        if (*showing_) (*showing_)->close();
    }

  private:
    // Shared with the queued calls, which may run after the chooser is gone; a captured this would
    // then dangle.
    std::shared_ptr<QPointer<ScreenPicker>> showing_ = std::make_shared<QPointer<ScreenPicker>>();
};

}  // namespace

std::shared_ptr<screen::Chooser> window_chooser() {
    return std::make_shared<WindowChooser>();
}

}  // namespace tamsel::ui::huddle

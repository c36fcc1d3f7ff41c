#include "ui/composer/stub_composer.hpp"

#include <QKeyEvent>
#include <QSyntaxHighlighter>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::composer {
namespace {

// Emoji typed or pasted are drawn in colour, like the sent message will be.
class EmojiColours final : public QSyntaxHighlighter {
  public:
    explicit EmojiColours(QTextDocument* document) : QSyntaxHighlighter(document) {}

  protected:
    void highlightBlock(const QString& text) override {
        const auto runs = markup::emoji_runs(text);
        if (runs.empty()) return;
        QTextCharFormat format;
        format.setFontFamilies(markup::emoji_first(theme::ui_font()).families());
        for (const auto& [start, length] : runs) setFormat(start, length, format);
    }
};

}  // namespace

StubComposer::StubComposer(const std::string& placeholder,
                           std::function<void(ComposerEvent)> events, QWidget* parent)
    : QPlainTextEdit(parent), events_(std::move(events)) {
    setObjectName(QStringLiteral("composer"));
    setPlaceholderText(QString::fromStdString(placeholder));
    setTabChangesFocus(true);
    setFont(theme::ui_font());
    new EmojiColours(document());
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!silent_ && events_) events_(composer_event::Changed{});
    });
}

void StubComposer::set_wire_text(const std::string& text) {
    silent_ = true;
    setPlainText(QString::fromStdString(text));
    moveCursor(QTextCursor::End);
    silent_ = false;
}

std::string StubComposer::wire_text() const {
    return toPlainText().toStdString();
}

void StubComposer::add_paths(const std::vector<std::string>& paths) {
    paths_.insert(paths_.end(), paths.begin(), paths.end());
}

void StubComposer::focus() {
    setFocus(Qt::OtherFocusReason);
}

QSize StubComposer::sizeHint() const {
    return {400, 72};
}

void StubComposer::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        submit();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (events_) events_(composer_event::Cancel{});
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void StubComposer::submit() {
    std::string text = wire_text();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                             text.back() == '\r'))
        text.pop_back();
    if (text.empty()) return;
    set_wire_text({});
    paths_.clear();
    if (events_) events_(composer_event::Submit{std::move(text), {}});
}

}  // namespace tamsel::ui::composer

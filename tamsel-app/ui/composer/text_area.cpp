#include "ui/composer/text_area.hpp"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/theme.hpp"
#include "ui/composer/chip_object.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel::ui::composer {

class TextArea::Silent {
  public:
    explicit Silent(TextArea* area) : area_(area) { ++area_->silent_; }
    ~Silent() { --area_->silent_; }
    Silent(const Silent&) = delete;
    Silent& operator=(const Silent&) = delete;

  private:
    TextArea* area_;
};

QString without_object_marks(QString text) {
    text.replace(QChar::ObjectReplacementCharacter, QChar::ReplacementCharacter);
    return text;
}

namespace {

QTextCharFormat format_of(const compose_style::Decoration& d) {
    QTextCharFormat f;
    if (d.color) f.setForeground(d.color->color());
    if (d.weight) f.setFontWeight(*d.weight);
    if (d.background) f.setBackground(d.background->color());
    // A wavy underline and a strike-through are strokes the text area paints.
    if (d.underline && !d.underline->wavy) {
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        f.setUnderlineColor(d.underline->color.color());
    }
    if (d.italic) f.setFontItalic(true);
    return f;
}

// A wave along [x1, x2] about the line y: half a period of 2 px up or down, so that a short
// word still shows one.
QPainterPath wave(double x1, double x2, double y) {
    constexpr double kHalf = 2;
    constexpr double kAmplitude = 1;
    QPainterPath path(QPointF(x1, y));
    bool up = true;
    for (double x = x1; x < x2; x += kHalf) {
        const double next = std::min(x + kHalf, x2);
        path.quadTo(QPointF((x + next) / 2, y + (up ? -kAmplitude : kAmplitude) * 2),
                    QPointF(next, y));
        up = !up;
    }
    return path;
}

// Adds `format` over document positions [from, to) to the formats of the blocks it covers.
void add_range(QTextDocument& doc, int from, int to, const QTextCharFormat& format,
               std::vector<std::pair<QTextBlock, QList<QTextLayout::FormatRange>>>& out,
               std::vector<int>& slot_of_block) {
    // A misspelling sets no format (its wave is a stroke): an empty range would only make the
    // block's formats differ at every keystroke and lay the block out again.
    if (format.properties().isEmpty()) return;
    while (from < to) {
        const QTextBlock block = doc.findBlock(from);
        if (!block.isValid()) return;
        const int block_end = block.position() + block.length() - 1;
        const int end = std::min(to, block_end);
        if (end > from) {
            const auto number = static_cast<std::size_t>(block.blockNumber());
            if (slot_of_block[number] < 0) {
                slot_of_block[number] = static_cast<int>(out.size());
                out.emplace_back(block, QList<QTextLayout::FormatRange>{});
            }
            QTextLayout::FormatRange r;
            r.start = from - block.position();
            r.length = end - from;
            r.format = format;
            out[static_cast<std::size_t>(slot_of_block[number])].second.push_back(r);
        }
        from = block_end + 1;
    }
}

}  // namespace

TextArea::TextArea(TextAreaHooks hooks, QWidget* parent)
    : QTextEdit(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("composer-input"));
    setAcceptRichText(false);
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setDefaultFont(theme::pixel_font(markup::sans_family(), kTextPx));
    auto* chips = new ChipObject(this);
    chips_ = chips;
    document()->documentLayout()->registerHandler(kChipObject, chips);
    connect(this, &QTextEdit::textChanged, this, &TextArea::text_changed);
    // The document tells of an edit before its layout takes it in (textChanged comes after the
    // layout): formats set here would otherwise lay the edited lines out a second time.
    connect(document(), &QTextDocument::contentsChange, this, [this](int at, int, int added) {
        if (silent_ > 0 || composing_ || !hooks_.style) return;
        styling_edit_ = std::make_pair(at, added);
        hooks_.style();
        styling_edit_.reset();
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] {
                updateGeometry();
                if (hooks_.resized) hooks_.resized();
            });
    // Text typed right after a chip must not take the chip's format along. With a selection
    // the format would be applied to the selected text instead, chips included.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        if (!textCursor().hasSelection() && is_chip(currentCharFormat()))
            setCurrentCharFormat(QTextCharFormat());
    });
}

std::size_t TextArea::cursor_byte() const {
    return logical().byte(textCursor().position());
}

void TextArea::load(const std::string& text, const std::vector<mentions::Chip>& chips) {
    Silent silent(this);
    document()->setPlainText(QString::fromStdString(text));
    const ComposerText plain(*document());
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
        if (it->end > text.size() || it->start >= it->end) continue;
        const std::string label = text.substr(it->start, it->end - it->start);
        if (!mentions::chip_allowed(it->id, label)) continue;
        cursor.setPosition(plain.position(it->start));
        cursor.setPosition(plain.position(it->end), QTextCursor::KeepAnchor);
        cursor.insertText(
            QString(QChar::ObjectReplacementCharacter),
            chip_format(QString::fromStdString(it->id), QString::fromStdString(label)));
    }
    cursor.endEditBlock();
    document()->clearUndoRedoStacks();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    setCurrentCharFormat(QTextCharFormat());
}

bool TextArea::put_chip(std::size_t start, std::size_t end, const std::string& id,
                        const std::string& label) {
    if (!mentions::chip_allowed(id, label)) return false;
    Silent silent(this);
    const ComposerText now = logical();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(now.position(start));
    cursor.setPosition(now.position(end), QTextCursor::KeepAnchor);
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      chip_format(QString::fromStdString(id), QString::fromStdString(label)));
    cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    cursor.endEditBlock();
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
    return true;
}

void TextArea::replace(std::size_t start, std::size_t end, const std::string& text) {
    Silent silent(this);
    const ComposerText now = logical();
    QTextCursor cursor(document());
    cursor.setPosition(now.position(start));
    cursor.setPosition(now.position(std::max(start, end)), QTextCursor::KeepAnchor);
    cursor.insertText(without_object_marks(QString::fromStdString(text)), QTextCharFormat());
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
}

void TextArea::insert_plain(const QString& text) {
    QTextCursor cursor = textCursor();
    cursor.insertText(without_object_marks(text), QTextCharFormat());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TextArea::insert_with_chips(const std::string& text,
                                 const std::vector<mentions::Chip>& chips) {
    QTextCursor cursor = textCursor();
    {
        Silent silent(this);
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        std::size_t at = 0;
        const auto plain = [&](std::size_t from, std::size_t to) {
            if (to <= from) return;
            cursor.insertText(
                without_object_marks(QString::fromStdString(text.substr(from, to - from))),
                QTextCharFormat());
        };
        for (const auto& chip : chips) {
            if (chip.start < at || chip.end > text.size() || chip.start >= chip.end) continue;
            const std::string label = text.substr(chip.start, chip.end - chip.start);
            if (!mentions::chip_allowed(chip.id, label)) continue;
            plain(at, chip.start);
            cursor.insertText(
                QString(QChar::ObjectReplacementCharacter),
                chip_format(QString::fromStdString(chip.id), QString::fromStdString(label)));
            at = chip.end;
        }
        plain(at, text.size());
        cursor.endEditBlock();
    }
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
    ensureCursorVisible();
    text_changed();
}

bool TextArea::set_styling(const ComposerText& text,
                           const std::vector<compose_style::Decoration>& decorations) {
    QTextDocument& doc = *document();
    std::vector<std::pair<QTextBlock, QList<QTextLayout::FormatRange>>> wanted;
    std::vector<int> slot_of_block(static_cast<std::size_t>(doc.blockCount()), -1);
    const QStringList emoji = markup::emoji_families();
    if (!emoji.isEmpty()) {
        QTextCharFormat f;
        f.setFontFamilies(emoji + QStringList{doc.defaultFont().family()});
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            for (const auto& [start, length] : markup::emoji_runs(block.text()))
                add_range(doc, block.position() + start, block.position() + start + length, f,
                          wanted, slot_of_block);
        }
    }
    std::vector<Stroke> strokes;
    for (const auto& d : decorations) {
        // Decorations of an older text may reach past the end of this one.
        if (d.range.start >= text.text().size()) continue;
        const int from = text.position(d.range.start);
        const int to = text.position(d.range.end);
        add_range(doc, from, to, format_of(d), wanted, slot_of_block);
        if (d.underline && d.underline->wavy)
            strokes.push_back({from, to, d.underline->color.color(), d.underline->thickness, true});
        if (d.strike)
            strokes.push_back({from, to, d.strike->color.color(), d.strike->thickness, false});
    }
    Silent silent(this);
    bool changed = false;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const int slot = slot_of_block[static_cast<std::size_t>(block.blockNumber())];
        const QList<QTextLayout::FormatRange> formats =
            slot < 0 ? QList<QTextLayout::FormatRange>{}
                     : wanted[static_cast<std::size_t>(slot)].second;
        if (block.layout()->formats() == formats) continue;
        block.layout()->setFormats(formats);
        doc.markContentsDirty(block.position(), block.length());
        changed = true;
    }
    // Inside an edit the lines marked join the edit's own stretch for its layout; marked again
    // last, the edit's stretch stays in it whatever lines before it were marked first.
    if (changed && styling_edit_)
        doc.markContentsDirty(styling_edit_->first, std::max(1, styling_edit_->second));
    if (strokes != strokes_) {
        strokes_ = std::move(strokes);
        viewport()->update();
        changed = true;
    }
    return changed;
}

void TextArea::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    if (strokes_.empty()) return;
    QTextDocument& doc = *document();
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    p.translate(-scrolled);
    // Only the lines in the part being painted: a long draft holds many more out of view.
    const QRectF exposed = QRectF(event->rect()).translated(scrolled).adjusted(0, -4, 0, 4);
    const int end = doc.characterCount() - 1;
    for (const auto& stroke : strokes_) {
        const int to = std::min(stroke.to, end);
        p.setPen(QPen(stroke.color, stroke.thickness, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        for (QTextBlock block = doc.findBlock(stroke.from);
             block.isValid() && block.position() < to; block = block.next()) {
            const QTextLayout* layout = block.layout();
            const QRectF box = doc.documentLayout()->blockBoundingRect(block);
            if (box.top() > exposed.bottom()) break;
            if (box.bottom() < exposed.top()) continue;
            const QPointF origin = box.topLeft();
            const int from_in = std::max(0, stroke.from - block.position());
            const int to_in = to - block.position();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int a = std::max(from_in, line.textStart());
                const int b = std::min(to_in, line.textStart() + line.textLength());
                if (a >= b) continue;
                const double x1 = origin.x() + line.cursorToX(a);
                const double x2 = origin.x() + line.cursorToX(b);
                const double baseline = origin.y() + line.y() + line.ascent();
                if (origin.y() + line.y() > exposed.bottom() ||
                    origin.y() + line.y() + line.height() < exposed.top())
                    continue;
                if (stroke.wavy) {
                    p.drawPath(wave(x1, x2, baseline + line.descent() / 2 + 0.5));
                } else {
                    const double y = baseline - QFontMetricsF(doc.defaultFont()).strikeOutPos();
                    p.drawLine(QPointF(x1, y), QPointF(x2, y));
                }
            }
        }
    }
}

int TextArea::rows_height(int rows) const {
    return static_cast<int>(
        std::ceil(QFontMetricsF(document()->defaultFont()).lineSpacing() * rows));
}

QSize TextArea::sizeHint() const {
    const double content = document()->documentLayout()->documentSize().height();
    const int h = std::clamp(static_cast<int>(std::ceil(content)), rows_height(kMinRows),
                             rows_height(kMaxRows));
    return {200, h};
}

QSize TextArea::minimumSizeHint() const {
    return sizeHint();
}

void TextArea::keyPressEvent(QKeyEvent* event) {
    if (hooks_.key && hooks_.key(event)) return;
    if (event->text().contains(QChar::ObjectReplacementCharacter)) {
        insert_plain(event->text());
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TextArea::inputMethodEvent(QInputMethodEvent* event) {
    composing_ = !event->preeditString().isEmpty();
    if (event->commitString().contains(QChar::ObjectReplacementCharacter)) {
        QInputMethodEvent clean(event->preeditString(), event->attributes());
        clean.setCommitString(without_object_marks(event->commitString()),
                              event->replacementStart(), event->replacementLength());
        QTextEdit::inputMethodEvent(&clean);
    } else {
        QTextEdit::inputMethodEvent(event);
    }
    if (!composing_ && deferred_) {
        deferred_ = false;
        if (hooks_.changed) hooks_.changed();
    }
}

bool TextArea::canInsertFromMimeData(const QMimeData* source) const {
    // Files and pictures are taken too: the composer attaches them.
    return source->hasText() || source->hasUrls() || source->hasImage();
}

void TextArea::insertFromMimeData(const QMimeData* source) {
    if (hooks_.paste) {
        hooks_.paste(source);
    } else if (source->hasText()) {
        insert_plain(source->text());
    }
}

QMimeData* TextArea::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    const ComposerText text = logical();
    const std::size_t from = text.byte(cursor.selectionStart());
    const std::size_t to = text.byte(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text.text().substr(from, to - from)));
    std::vector<mentions::Chip> chips;
    for (const auto& c : text.chips()) {
        if (c.chip.start < from || c.chip.end > to) continue;
        chips.push_back({c.chip.id, c.chip.start - from, c.chip.end - from});
    }
    data->setData(QString::fromLatin1(kWireMime),
                  QByteArray::fromStdString(
                      mentions::to_wire(text.text().substr(from, to - from), std::move(chips))));
    return data;
}

void TextArea::text_changed() {
    if (silent_ > 0) return;
    if (composing_) {
        deferred_ = true;
        return;
    }
    if (hooks_.changed) hooks_.changed();
}

}  // namespace tamsel::ui::composer

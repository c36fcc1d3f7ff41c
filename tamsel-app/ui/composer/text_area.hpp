#pragma once

// The composer's text area: a QTextEdit on a plain document in which each mention chip is one
// U+FFFC character drawn by a text-object handler. Chips move, delete, select and undo as one
// character; copying writes their labels as text; a U+FFFC that the person types or pastes
// becomes U+FFFD so that it cannot pose as a chip. Copying writes the wire text too, under its
// own type, for pastes and drops inside the program. It grows with its content from 1 to 12 rows.
// The composer sees every key first, and every paste.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QColor>
#include <QTextEdit>

#include "ui/composer/composer_text.hpp"

class QMimeData;

namespace tamsel::ui::composer {

// The wire text of a copied selection, so that a paste or a drop inside the program brings its
// chips back; other programs read the labels as text.
inline constexpr const char* kWireMime = "application/x-tamsel-wire";

inline constexpr int kMinRows = 1;
inline constexpr int kMaxRows = 12;
inline constexpr double kTextPx = 14;

struct TextAreaHooks {
    // A key press before the text area handles it; true when it was consumed.
    std::function<bool(QKeyEvent*)> key;
    // Every change of the text that the person made.
    std::function<void()> changed;
    // A paste or a drop of data.
    std::function<void(const QMimeData*)> paste;
    // The preferred height changed.
    std::function<void()> resized;
    // An edit the person made is in the document but not laid out yet: styling set now is
    // laid out with the edit, once.
    std::function<void()> style;
};

class TextArea final : public QTextEdit {
    Q_OBJECT
  public:
    explicit TextArea(TextAreaHooks hooks, QWidget* parent = nullptr);

    ComposerText logical() const { return ComposerText(*document()); }
    // The moving end of the selection, as a byte offset of the logical text.
    std::size_t cursor_byte() const;

    // Replaces the whole text and its chips without a change notification; a chip that is not
    // allowed leaves its label as text. The undo history is cleared and the cursor put at the
    // end.
    void load(const std::string& text, const std::vector<mentions::Chip>& chips);
    // Replaces [start, end) by a chip; false (nothing changed) for a chip that is not allowed.
    bool put_chip(std::size_t start, std::size_t end, const std::string& id,
                  const std::string& label);
    // Replaces [start, end) by plain text without a change notification; the cursor ends after
    // it, past a chip it would fall inside.
    void replace(std::size_t start, std::size_t end, const std::string& text);
    // Inserts text at the cursor as the person would (a change notification follows).
    void insert_plain(const QString& text);
    // The same with chips over ranges of the text (in text order); a chip that is not allowed,
    // or overlaps an earlier one, leaves its label as text. One step to undo.
    void insert_with_chips(const std::string& text, const std::vector<mentions::Chip>& chips);

    // The styling: per block, formats over the document positions of the byte ranges, and the
    // colour emoji family over emoji. Blocks whose formats stay the same are not touched.
    // True when some block changed.
    bool set_styling(const ComposerText& text,
                     const std::vector<compose_style::Decoration>& decorations);

    // A line the text area draws itself over a stretch of the text, in document positions: the
    // wavy underline of a misspelling and the strike-through line, which character formats
    // cannot draw in a colour and thickness of their own.
    struct Stroke {
        int from = 0;
        int to = 0;
        QColor color;
        double thickness = 1;
        bool wavy = false;
        bool operator==(const Stroke&) const = default;
    };
    const std::vector<Stroke>& strokes() const { return strokes_; }

    // Whether an input method is composing (a preedit is showing).
    bool composing() const { return composing_; }
    int rows_height(int rows) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

  private:
    class Silent;
    void text_changed();

    TextAreaHooks hooks_;
    std::vector<Stroke> strokes_;
    int silent_ = 0;
    // The edit being styled before it is laid out: its position and the characters it added.
    std::optional<std::pair<int, int>> styling_edit_;
    bool composing_ = false;
    bool deferred_ = false;
    QObject* chips_ = nullptr;
};

// "\uFFFC" turned into "\uFFFD".
QString without_object_marks(QString text);

}  // namespace tamsel::ui::composer

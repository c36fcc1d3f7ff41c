#pragma once

// Draws the chip characters of a composer's document: the label on a rounded box, emoji in
// the colour emoji family. The chip stands on the baseline as tall as the font's ascent and
// hangs its box into the descent, so a line with a chip is as tall as one without.

#include <QFont>
#include <QObject>
#include <QTextObjectInterface>

namespace tamsel::ui::composer {

class ChipObject final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
  public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                    const QTextFormat& format) override;
};

// The label's font: the document's at weight 500.
QFont chip_font(const QFont& base);
// The label's width in that font, emoji runs measured in the emoji family.
double label_width(const QFont& font, const QString& label);
inline constexpr double kChipPadding = 3;

}  // namespace tamsel::ui::composer

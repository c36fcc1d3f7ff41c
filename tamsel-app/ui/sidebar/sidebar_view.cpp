#include "ui/sidebar/sidebar_view.hpp"

#include <QWidget>

namespace tamsel::ui::sidebar {

// A plain column until the painted sidebar exists.
QWidget* make_sidebar(session::Session& /*session*/, QWidget* parent) {
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("sidebar"));
    column->setFixedWidth(260);
    return column;
}

}  // namespace tamsel::ui::sidebar

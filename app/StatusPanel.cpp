#include "StatusPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace quorvel {

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent) {}

QRect TStatusPanel::TextRect() const {
    QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int indent = this->indent();
    // As QLabel: a framed label indents its text by half an "x".
    if (indent < 0 && frameWidth() > 0) {
        indent = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    }
    if (indent > 0) {
        rect.adjust(indent, 0, -indent, 0);
    }
    return rect;
}

QString TStatusPanel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextRect().width());
}

void TStatusPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, TextRect(),
                          static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), ShownText(), foregroundRole());
}

void TStatusPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit Clicked();
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace quorvel

#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorvel {

// Where a new window of size goes that would open at first: moved down by
// step past every place in taken, and right by step while screen has room, so
// that windows opened one after another show their title bars; back to the
// top of screen when it would leave it at the foot.
QPoint CascadePosition(QPoint first, QSize size, const QList<QPoint>& taken, const QRect& screen,
                       int step);

}  // namespace quorvel

#include "WindowCascade.h"

#include <algorithm>

namespace quorvel {

namespace {

// One step down and right; no further right than the screen has room for, and
// back to its top from below its foot.
QPoint NextPlace(QPoint at, QSize size, const QRect& screen, int step) {
    QPoint next = at + QPoint(step, step);
    if (screen.isEmpty()) {
        return next;
    }
    if (next.x() + size.width() > screen.right() + 1) {
        next.setX(std::max(screen.left(), at.x()));
    }
    if (next.y() + size.height() > screen.bottom() + 1) {
        next.setY(screen.top());
    }
    return next;
}

}  // namespace

QPoint CascadePosition(QPoint first, QSize size, const QList<QPoint>& taken, const QRect& screen,
                       int step) {
    QPoint at = first;
    // Every place taken is passed at most once.
    for (qsizetype passed = 0; passed <= taken.size() && taken.contains(at); ++passed) {
        at = NextPlace(at, size, screen, step);
    }
    return at;
}

}  // namespace quorvel

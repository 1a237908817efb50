#include "PathEllipsis.h"

#include <QFontMetrics>

namespace quorvel {

QString ShortenPath(const QFontMetrics& metrics, const QString& path, int width) {
    if (path.isEmpty() || width <= 0) {
        return QString();
    }
    if (metrics.horizontalAdvance(path) <= width) {
        return path;
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return metrics.elidedText(path, Qt::ElideRight, width);
    }
    const QString fileName = path.mid(slash + 1);
    const QString directories = path.left(slash + 1);
    const int room = width - metrics.horizontalAdvance(fileName);
    const QString ellipsis = metrics.elidedText(directories, Qt::ElideMiddle, room);
    // elidedText gives the empty text when not even the ellipsis fits.
    if (room > 0 && !ellipsis.isEmpty()) {
        return ellipsis + fileName;
    }
    const QString lead = QStringLiteral("\u2026/");
    return lead +
           metrics.elidedText(fileName, Qt::ElideRight, width - metrics.horizontalAdvance(lead));
}

}  // namespace quorvel

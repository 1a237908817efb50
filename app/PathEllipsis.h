#pragma once

#include <QString>

class QFontMetrics;

namespace quorvel {

// The path as it fits into width pixels: the file name is kept and the
// directories lose characters in the middle; a file name too long on its own
// keeps its start. Empty for an empty path or a width of 0 or less.
QString ShortenPath(const QFontMetrics& metrics, const QString& path, int width);

}  // namespace quorvel

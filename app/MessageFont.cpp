#include "MessageFont.h"

#include <QApplication>

#include <cmath>
#include <cstdlib>

namespace quorvel {

namespace {

// Points at 96 dots per inch, rounded half to even.
int PointSize(const QFont& font) {
    const double points = font.pixelSize() > 0 ? font.pixelSize() * 0.75 : font.pointSizeF();
    return static_cast<int>(std::nearbyint(points));
}

}  // namespace

std::optional<QFont> SystemMessageFont() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::nullopt;
    }
    return QApplication::font("QMessageBox");
}

void ApplyMessageFont(QFont& font, const std::optional<QFont>& messageFont) {
    if (messageFont) {
        font.setFamily(messageFont->family());
        font.setPointSize(PointSize(*messageFont));
        return;
    }
    const int size = font.pointSize() > 0 ? font.pointSize() : std::abs(font.pixelSize());
    font.setFamily(QStringLiteral("Tahoma"));
    font.setPointSize(size);
}

}  // namespace quorvel

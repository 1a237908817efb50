#include "FixedPitchFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace quorvel {

namespace {

bool IsFixedPitch(const QFont& font) {
    return QFontInfo(font).fixedPitch();
}

QFont Sized(QFont font, int pixelSize) {
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

QFont FixedPitchFont(const QString& preferred, int pixelSize) {
    if (QFontDatabase::hasFamily(preferred)) {
        QFont font = Sized(QFont(preferred), pixelSize);
        if (IsFixedPitch(font)) {
            return font;
        }
    }
    const QFont system = Sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize);
    if (IsFixedPitch(system)) {
        return system;
    }
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family)) {
            QFont font = Sized(QFont(family), pixelSize);
            if (IsFixedPitch(font)) {
                return font;
            }
        }
    }
    return system;
}

}  // namespace quorvel

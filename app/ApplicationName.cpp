#include "ApplicationName.h"

#include <QCoreApplication>

namespace quorvel {

void NameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
}

}  // namespace quorvel

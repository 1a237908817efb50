#include "ErrorBox.h"

#include <QMessageBox>

namespace quorvel {

void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel"), message, QMessageBox::Ok,
                    parent);
    box.exec();
}

}  // namespace quorvel

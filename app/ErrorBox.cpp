#include "ErrorBox.h"

#include <QMessageBox>

namespace quorvel {

void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel"), message, QMessageBox::Ok,
                    parent);
    box.exec();
}

void OpenErrorBox(QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Quorvel"), message,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace quorvel

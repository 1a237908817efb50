#include "ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace quorvel {

void ShowErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                    QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace quorvel

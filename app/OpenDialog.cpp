#include "OpenDialog.h"

#include <QFileInfo>

namespace quorvel {

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
}

bool TOpenDialog::Execute(const QString& initialDir) {
    setDirectory(initialDir);
    if (!FileName.isEmpty()) {
        selectFile(QFileInfo(FileName).fileName());
    }
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) {
        return false;
    }
    FileName = selectedFiles().constFirst();
    return true;
}

}  // namespace quorvel

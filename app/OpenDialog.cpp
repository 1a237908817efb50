#include "OpenDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvel {

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::ExistingFile);
}

bool TOpenDialog::Execute() {
    const qsizetype slash = FileName.lastIndexOf(QLatin1Char('/'));
    setDirectory(slash >= 0 ? FileName.left(slash + 1) : QDir::homePath());
    if (!FileName.isEmpty()) {
        selectFile(QFileInfo(FileName).fileName());
    }
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) {
        return false;
    }
    FileName = selectedFiles().constFirst();
    return true;
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

TOpenDialog* NewHexFileDialog(QWidget* parent, const QString& objectName) {
    auto* dialog = new TOpenDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setNameFilter(QStringLiteral("Intel Hex Files (*.hex)"));
    dialog->setDefaultSuffix(QStringLiteral("hex"));
    return dialog;
}

}  // namespace quorvel

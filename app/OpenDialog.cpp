#include "OpenDialog.h"

#include <QAbstractItemView>
#include <QCompleter>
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
    const int result = exec();
    // Return in the name field can accept the dialog while its completion list
    // is open; left open, that list would take the window's next click unseen.
    for (const QCompleter* completer : findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr) {
            completer->popup()->hide();
        }
    }
    if (result != QDialog::Accepted || selectedFiles().isEmpty()) {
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

#pragma once

#include <QFileDialog>
#include <QString>

#include <string>

namespace quorvel {

// An open-file dialog that keeps the file name of its last run, which the window
// reads as the current firmware file.
class TOpenDialog : public QFileDialog {
public:
    explicit TOpenDialog(QWidget* parent);

    QString FileName;

    // Runs the dialog in FileName's directory, else in the home directory;
    // true, with FileName set, when a file was chosen.
    bool Execute();
};

// The path as the file system spells it.
std::string LocalPath(const QString& path);

// An open dialog for Intel HEX files.
TOpenDialog* NewHexFileDialog(QWidget* parent, const QString& objectName);

}  // namespace quorvel

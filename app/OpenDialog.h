#pragma once

#include <QFileDialog>
#include <QString>

namespace quorvel {

// An open-file dialog that keeps the file name of its last run, which the window
// reads as the current firmware file.
class TOpenDialog : public QFileDialog {
public:
    explicit TOpenDialog(QWidget* parent);

    QString FileName;

    // Runs the dialog in initialDir; true, with FileName set, when a file was chosen.
    bool Execute(const QString& initialDir);
};

}  // namespace quorvel

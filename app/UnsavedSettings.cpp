#include "UnsavedSettings.h"

#include <QMessageBox>
#include <QString>

namespace quorvel {

void ReportUnsavedSettings(QWidget* parent, const QString& why) {
    static bool reported = false;
    if (reported) {
        return;
    }
    reported = true;
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Quorvel"),
        QStringLiteral("The settings cannot be written: %1\n\nUploads and requests still work; "
                       "the last firmware, the recent files and the request defaults are kept "
                       "as they were until the settings can be written again.")
            .arg(why),
        QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace quorvel

#include "UnusableSettings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "SettingsHive.h"

namespace quorvel {

namespace {

// SQLite keeps what it has not yet merged into the database in these files
// beside it; they go aside with it, or a fresh database would take them up.
const char* const DatabaseSuffixes[] = {"", "-wal", "-shm"};

// Renames the database and its side files to a name no file has yet; the
// reason when that failed, else empty.
QString MoveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const char* suffix : DatabaseSuffixes) {
        QFile file(path + QLatin1String(suffix));
        if (file.exists() && !file.rename(aside + QLatin1String(suffix))) {
            return QStringLiteral("%1 could not be moved aside: %2")
                .arg(file.fileName(), file.errorString());
        }
    }
    return {};
}

}  // namespace

bool OfferFreshSettings(const std::string& why) {
    const QString path = QString::fromStdString(CurrentUserHivePath());
    QString reason = QString::fromStdString(why);
    for (;;) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quorvel"), reason,
                        QMessageBox::NoButton);
        box.setObjectName(QStringLiteral("UnusableSettingsBox"));
        box.setTextFormat(Qt::PlainText);
        QPushButton* fresh = nullptr;
        if (QFileInfo::exists(path)) {
            box.setInformativeText(
                QStringLiteral("To start with fresh settings, move %1 aside: it is kept beside "
                               "itself under a new name, and the last firmware, the recent files "
                               "and the request defaults and history start empty.")
                    .arg(path));
            fresh = box.addButton(QStringLiteral("&Move Aside and Start Fresh"),
                                  QMessageBox::AcceptRole);
        } else {
            box.setInformativeText(
                QStringLiteral("The settings go to %1; make sure its folder can be created "
                               "and written, then start Quorvel again.")
                    .arg(path));
        }
        box.setDefaultButton(box.addButton(QStringLiteral("&Quit"), QMessageBox::RejectRole));
        box.exec();
        if (fresh == nullptr || box.clickedButton() != fresh) {
            return false;
        }
        reason = MoveAside(path);
        if (!reason.isEmpty()) {
            continue;
        }
        try {
            CurrentUserHive();
            return true;
        } catch (const SettingsError& error) {
            reason = QString::fromUtf8(error.what());
        }
    }
}

}  // namespace quorvel

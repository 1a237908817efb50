#include "EepromMenu.h"

#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <optional>
#include <utility>

#include "EepromIdsDialog.h"
#include "ErrorBox.h"
#include "FixedPitchFont.h"
#include "KELVOR.h"
#include "OpenDialog.h"
#include "Utils.h"

namespace quorvel {

namespace {

QString StageText(EepromStage stage) {
    switch (stage) {
        case EepromStage::Loading:
            return QStringLiteral("Loading the loader");
        case EepromStage::Writing:
            return QStringLiteral("Writing EEPROM");
        case EepromStage::Verifying:
            return QStringLiteral("Verifying EEPROM");
        case EepromStage::Reading:
            break;
    }
    return QStringLiteral("Reading EEPROM");
}

QString HexText(uint32_t value, int width) {
    return QString::fromStdString(Hex(value, width));
}

// Raised by a job's progress on the worker when the job is to stop: it ends
// the job after the transfer that progress reports.
struct JobStopped {
    EepromStage stage;
    size_t done;
    size_t total;
};

QString StoppedText(EepromStage stage, size_t done, size_t total) {
    switch (stage) {
        case EepromStage::Loading:
            return QStringLiteral("before the loader was loaded; nothing was written");
        case EepromStage::Writing:
            return QStringLiteral(
                       "after %1 of %2 bytes were written; the EEPROM does not hold "
                       "the whole image")
                .arg(done)
                .arg(total);
        case EepromStage::Verifying:
            return QStringLiteral(
                       "after all %1 bytes were written, before they were all read "
                       "back; the image is not verified")
                .arg(total);
        case EepromStage::Reading:
            break;
    }
    return QStringLiteral("after %1 of %2 bytes were read").arg(done).arg(total);
}

}  // namespace

TEepromMenu::TEepromMenu(TDeviceWorker& worker, QWidget* window,
                         std::function<QString()> lastFirmware)
    : QObject(window),
      worker_(worker),
      window_(window),
      lastFirmware_(std::move(lastFirmware)),
      Menu(new QMenu(window)),
      OpenEm(NewHexFileDialog(window, QStringLiteral("EepromOpenEm"))),
      IdsDialog(new TEepromIdsDialog(window)) {
    Menu->setObjectName(QStringLiteral("EepromMenu"));
    AddItem(QStringLiteral("Write &Firmware to EEPROM..."),
            QStringLiteral("EepromMenuWriteFirmwareItem"), &TEepromMenu::WriteFirmwareItemClick);
    AddItem(QStringLiteral("Write &IDs to EEPROM..."), QStringLiteral("EepromMenuWriteIdsItem"),
            &TEepromMenu::WriteIdsItemClick);
    AddItem(QStringLiteral("&Show EEPROM"), QStringLiteral("EepromMenuShowItem"),
            &TEepromMenu::ShowItemClick);
    Menu->addSeparator();
    AddItem(QStringLiteral("&Erase EEPROM..."), QStringLiteral("EepromMenuEraseItem"),
            &TEepromMenu::EraseItemClick);
}

void TEepromMenu::AddItem(const QString& caption, const QString& name,
                          void (TEepromMenu::*click)()) {
    QAction* item = Menu->addAction(caption);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, Guarded(window_, this, click));
}

void TEepromMenu::PopUp(int device, bool mayStart, const QPoint& globalPos) {
    device_ = device;
    for (QAction* item : Menu->actions()) {
        item->setEnabled(mayStart && device >= 0);
    }
    Menu->popup(globalPos);
}

void TEepromMenu::StopJob() {
    if (stop_) {
        stop_->store(true);
    }
}

void TEepromMenu::WriteFirmwareItemClick() {
    OpenEm->FileName = chosenFirmware_.isEmpty() ? lastFirmware_() : chosenFirmware_;
    if (!OpenEm->Execute()) {
        return;
    }
    const QString file = OpenEm->FileName;
    chosenFirmware_ = file;
    const ByteString image = C2ImageFromHexFile(LocalPath(file), FirmwareHeader(), kMaxEepromBytes);
    WriteImage(image, QStringLiteral("Write Firmware to EEPROM"),
               QStringLiteral("Write %1 to the EEPROM of board %2, as a C2 image of %3 bytes?")
                   .arg(file)
                   .arg(device_)
                   .arg(image.size()));
}

void TEepromMenu::WriteIdsItemClick() {
    if (IdsDialog->exec() != QDialog::Accepted) {
        return;
    }
    const EepromHeader ids = IdsDialog->Header();
    WriteImage(IdsDialog->Image(), QStringLiteral("Write IDs to EEPROM"),
               QStringLiteral("Write VID %1 PID %2 DID %3 config %4 to the EEPROM of board %5, "
                              "as a C0 image?")
                   .arg(HexText(ids.vendor, 4), HexText(ids.product, 4), HexText(ids.device, 4),
                        HexText(ids.config, 2))
                   .arg(device_));
}

void TEepromMenu::ShowItemClick() {
    Start(
        QStringLiteral("EEPROM Read"), false,
        [](const TKelvorBinding& lib, uint32_t device, const EepromProgress& progress) {
            return ReadEepromBytes(lib, device, std::nullopt, progress);
        },
        [this, device = static_cast<uint32_t>(device_)](const EepromOutcome& outcome) {
            ShowContents(device, outcome.bytes);
            return QStringLiteral("EEPROM read: %1 bytes").arg(outcome.bytes.size());
        });
}

void TEepromMenu::EraseItemClick() {
    if (!Confirm(QStringLiteral("Erase EEPROM"), QStringLiteral("Erase"),
                 QStringLiteral("Erase the EEPROM of board %1? Its header is blanked, so that the "
                                "board boots bare.")
                     .arg(device_))) {
        return;
    }
    Start(QStringLiteral("EEPROM Erase"), true, &EraseEeprom,
          [](const EepromOutcome&) { return QStringLiteral("EEPROM erased, verified"); });
}

// Writes change what the board boots; the loader replaces what it runs now.
bool TEepromMenu::Confirm(const QString& title, const QString& action,
                          const QString& question) const {
    QMessageBox box(QMessageBox::Warning, title,
                    question + QStringLiteral("\n\nUntil its next power cycle the board runs the "
                                              "EEPROM loader instead of its firmware."),
                    QMessageBox::Ok | QMessageBox::Cancel, window_);
    box.button(QMessageBox::Ok)->setText(action);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void TEepromMenu::WriteImage(const ByteString& image, const QString& title,
                             const QString& question) {
    if (!Confirm(title, QStringLiteral("Write"),
                 question + QStringLiteral(" What the EEPROM holds now is overwritten."))) {
        return;
    }
    Start(
        QStringLiteral("EEPROM Write"), true,
        [image](const TKelvorBinding& lib, uint32_t device, const EepromProgress& progress) {
            return WriteEepromImage(lib, device, image, progress);
        },
        [](const EepromOutcome& outcome) {
            return QStringLiteral("EEPROM verified: %1 bytes").arg(outcome.written);
        });
}

void TEepromMenu::Start(const QString& job, bool writes, Work work, Success success) {
    const auto device = static_cast<uint32_t>(device_);
    stop_ = std::make_shared<std::atomic<bool>>(false);
    jobWrites_ = writes;
    emit JobStarted(device_);
    worker_.Post(window_, [this, device, job, stop = stop_, work = std::move(work),
                           success = std::move(success)](const TKelvorBinding& lib,
                                                         const DeviceReply& reply) {
        EepromOutcome outcome;
        try {
            outcome = work(lib, device, ProgressReplies(reply, *stop));
        } catch (const JobStopped& stopped) {
            // The job's own close was passed over on the way out.
            lib.CloseDevice(device);
            reply([=, this] {
                ReportStopped(device, job, stopped.stage, stopped.done, stopped.total);
            });
            return;
        }
        reply([=, this] { Report(device, job, success, outcome); });
    });
}

// Runs on the worker; each step reaches the window in order.
EepromProgress TEepromMenu::ProgressReplies(const DeviceReply& reply,
                                            const std::atomic<bool>& stop) {
    // A step the window is told of was not stopped.
    return [this, &reply, &stop](EepromStage stage, size_t done, size_t total) {
        if (stop.load()) {
            throw JobStopped{stage, done, total};
        }
        reply([this, stage, done, total] {
            emit JobProgress(StageText(stage), static_cast<int>(done), static_cast<int>(total));
        });
    };
}

void TEepromMenu::Report(uint32_t device, const QString& job, const Success& success,
                         const EepromOutcome& outcome) {
    if (outcome.code != KELVOR_SUCCESS) {
        const QString failure = job + QStringLiteral(" Failure");
        const QString reason = QString::fromStdString(EepromReason(outcome));
        emit JobEnded(failure + QStringLiteral(": ") + reason, reason,
                      QStringLiteral("%1 on board %2:\n%3").arg(failure).arg(device).arg(reason));
        return;
    }
    emit JobEnded(success(outcome), QString(), QString());
}

void TEepromMenu::ReportStopped(uint32_t device, const QString& job, EepromStage stage, size_t done,
                                size_t total) {
    const QString stopped = job + QStringLiteral(" Stopped");
    const QString reason = StoppedText(stage, done, total);
    emit JobEnded(stopped + QStringLiteral(": ") + reason, reason,
                  QStringLiteral("%1 on board %2 %3.").arg(stopped).arg(device).arg(reason));
}

void TEepromMenu::ShowContents(uint32_t device, const ByteString& bytes) const {
    auto* box =
        new QMessageBox(QMessageBox::Information, QStringLiteral("EEPROM of Board %1").arg(device),
                        QString::fromStdString(DescribeEeprom(ReadEepromImage(AsBytes(bytes)))),
                        QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("EepromContentsBox"));
    box->setTextFormat(Qt::PlainText);
    // The record lines line up in a fixed-pitch face.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        text->setFont(
            FixedPitchFont(QStringLiteral("Lucida Console"), QFontInfo(text->font()).pixelSize()));
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace quorvel

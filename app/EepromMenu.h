#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "DeviceWorker.h"
#include "EepromProgramming.h"

class QMenu;
class QPoint;
class QWidget;

namespace quorvel {

class TEepromIdsDialog;
class TOpenDialog;

// The device list's context menu: a board's I2C EEPROM written with firmware
// or IDs, shown, or erased, through the loader on the window's device worker.
// What the user gives is checked and every write confirmed before anything is
// sent. The window shows the progress and the result, and says when a job may
// start.
class TEepromMenu : public QObject {
    Q_OBJECT

public:
    // worker and window must outlive the menu; its menu and dialogs are window's.
    // lastFirmware gives the window's current firmware file, where the file
    // dialog starts until a file is chosen in it.
    TEepromMenu(TDeviceWorker& worker, QWidget* window, std::function<QString()> lastFirmware);

    // Pops the menu up at globalPos for the board at device; its items are
    // greyed when device is -1 or when a job may not start.
    void PopUp(int device, bool mayStart, const QPoint& globalPos);
    // The running job ends once the transfer under way is done: a write stops
    // after the chunk it is writing, and is told as stopped.
    void StopJob();
    // Whether the running job writes the EEPROM (else it reads it).
    bool JobWrites() const { return jobWrites_; }

signals:
    // A job for the board at device went to the worker.
    void JobStarted(int device);
    // What the job does now, and done of total (0 of 0 while not counted).
    void JobProgress(const QString& stage, int done, int total);
    // The job ended: the status bar's text; when it failed or was stopped, the
    // reason and what a box should say.
    void JobEnded(const QString& status, const QString& reason, const QString& message);

private:
    using Work = std::function<EepromOutcome(const TKelvorBinding& lib, uint32_t device,
                                             const EepromProgress& progress)>;
    // The status bar's text after a success.
    using Success = std::function<QString(const EepromOutcome& outcome)>;

    void AddItem(const QString& caption, const QString& name, void (TEepromMenu::*click)());
    void WriteFirmwareItemClick();
    void WriteIdsItemClick();
    void ShowItemClick();
    void EraseItemClick();
    bool Confirm(const QString& title, const QString& action, const QString& question) const;
    void WriteImage(const ByteString& image, const QString& title, const QString& question);
    // job names the job in its reports ("EEPROM Write").
    void Start(const QString& job, bool writes, Work work, Success success);
    EepromProgress ProgressReplies(const DeviceReply& reply, const std::atomic<bool>& stop);
    void Report(uint32_t device, const QString& job, const Success& success,
                const EepromOutcome& outcome);
    void ReportStopped(uint32_t device, const QString& job, EepromStage stage, size_t done,
                       size_t total);
    void ShowContents(uint32_t device, const ByteString& bytes) const;

    TDeviceWorker& worker_;
    QWidget* window_;
    std::function<QString()> lastFirmware_;
    QMenu* Menu;
    TOpenDialog* OpenEm;
    TEepromIdsDialog* IdsDialog;
    // The file last written to an EEPROM; empty until one is.
    QString chosenFirmware_;
    // The board the menu last popped up for.
    int device_ = -1;
    // Set to stop the running job; shared with it on the worker.
    std::shared_ptr<std::atomic<bool>> stop_;
    bool jobWrites_ = false;
};

}  // namespace quorvel

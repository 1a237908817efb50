#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DeviceListing.h"
#include "KelvorBinding.h"
#include "VendorRequest.h"

class QAction;
class QCloseEvent;
class QMenu;
class QMessageBox;
class QPoint;
class QTimer;

namespace Ui {
class TMainForm;
}

namespace quorvel {

class TKELVORNotifier;
class TKelvorLibrary;
class TDeviceWorker;
class TEepromMenu;
class TIOForm;
class TOpenDialog;
struct KelvorChangeFeed;
struct UploadOutcome;

// The main window: the attached boards, firmware upload and reload with a watch
// for the board's return, the boards' EEPROMs from the list's context menu, and
// the library's enumeration commands. Its device traffic and that of its vendor
// request windows runs on one device worker.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    // library must outlive the window.
    explicit TMainForm(const TKelvorLibrary& library, QWidget* parent = nullptr);
    // The device library's entries and change feed, and the text naming what is
    // missing from it (empty when nothing is); lib must outlive the window.
    TMainForm(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
              const std::string& missingText, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The device index of the selected line; -1 when no line is selected.
    int SelectedDevice() const;
    // The running watch's countdown in ticks; 0 when no watch runs.
    int WatchCountdown() const { return CheckTimeTag; }
    // The program's exit status once the window has closed: a failure when an
    // EEPROM job that the window waited for at closing failed or was stopped.
    int ExitStatus() const { return ExitStatus_; }

signals:
    // A listing came back from the board library and is shown (or was unchanged).
    void DevicesListed();
    // An upload ended and its outcome is shown.
    void UploadReported(bool success);
    // An EEPROM job ended and its outcome is shown.
    void EepromReported(bool success);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
                    const std::string& missingText);
    void FirstIdle();
    void RefreshDeviceList();
    // Lists on the worker, after ClearDevices when asked; afterwards runs once
    // the list is shown.
    void ListDevices(bool clearFirst, std::function<void()> afterwards = {});
    void ListChangedDevices();
    void ShowDeviceList(const std::optional<DeviceLines>& lines);
    // Selects the line of the board at device; false when none is listed.
    bool SelectDevice(int device);
    // Starts the upload unless one runs; the outcome is shown when it comes back.
    void UploadAndReport(int device, const QString& file);
    void ShowUploadProgress(size_t sent, size_t total);
    void ReportUpload(const UploadOutcome& outcome);
    void SetBoardJobRuns(bool runs);
    void EndBoardJob(bool emptyBar);
    void StartEepromJob(int device);
    void DeviceListContextPopup(const QPoint& pos);
    void ShowEepromProgress(const QString& stage, int done, int total);
    void ReportEepromJob(const QString& status, const QString& reason, const QString& message);
    void RememberFirmwareFile(const QString& path);
    void CheckTimeTimer();
    void ShowFirmwarePath(const QString& path);
    void SetStatusPanel(int panel, const QString& text);
    void ShowStatusText();
    void ShowUnsaved(const QString& why);

    void UploadButtonClick();
    void ReloadButtonClick();
    void RobustReloadButtonClick();
    void ClearButtonClick();
    void DetectButtonClick();
    void ClearAndRedetectButtonClick();
    void KELVORNotifier1Arrived();
    void KELVORNotifier1Removed();

    TIOForm* NewIOForm();
    void IOButtonClick();
    void UploadHistButtonClick();
    void UploadHistMenuHistItemClick(QAction* item);
    void VRHistButtonClick();
    void OpenHistoryEntry(QAction* item);
    void VRHistMenuOneOfEachItemClick();

    // Used only by jobs on the worker, which goes first.
    TDeviceListing listing_;
    std::unique_ptr<TDeviceWorker> worker_;
    std::unique_ptr<Ui::TMainForm> ui;
    TOpenDialog* OpenEm;
    TEepromMenu* EepromMenu;
    QTimer* CheckTime;
    QMenu* VRHistMenu;
    QMenu* UploadHistMenu;
    // CheckTime's tag: the ticks left in the watch.
    int CheckTimeTag = 0;
    TKELVORNotifier* Notifier = nullptr;
    // True from an upload's or EEPROM job's start until its outcome is shown.
    bool BoardJobRuns = false;
    // The board of the running EEPROM job.
    std::optional<int> EepromJob;
    // How to close during an EEPROM job, while the user is asked.
    QPointer<QMessageBox> CloseQuestion;
    // Closing once the EEPROM job has ended.
    bool CloseAfterJob = false;
    int ExitStatus_ = 0;
    // The board of the last EEPROM job while it stays selected: listings keep it so.
    std::optional<int> EepromBoard;
    // The largest countdown of the running watch; 0 when none runs.
    int WatchPeak = 0;
    // How many history items VRHistMenu holds ahead of its separator.
    int HistoryMenuCount = 0;
    // The history as last loaded for VRHistMenu.
    TVendorRequestDatas HistoryEntries;
};

}  // namespace quorvel

#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "KelvorBinding.h"

#include "VendorRequest.h"

class QAction;
class QMenu;
class QTimer;

namespace Ui {
class TMainForm;
}

namespace quorvel {

class TKELVORNotifier;
class TKelvorLibrary;
class TIOForm;
class TOpenDialog;
struct KelvorChangeFeed;

// The main window: the attached boards, firmware upload and reload with a watch
// for the board's return, and the library's enumeration commands.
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

private:
    void FormCreate(const KelvorChangeFeed& feed, const std::string& missingText);
    void FirstIdle();
    void RefreshDeviceList();
    bool UploadAndReport(int device, const QString& file);
    bool ChooseFirmwareFile();
    void RememberFirmwareFile(const QString& path);
    void CheckTimeTimer();
    void ShowFirmwarePath(const QString& path);
    void SetStatusPanel(int panel, const QString& text);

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

    const TKelvorBinding lib_;
    std::unique_ptr<Ui::TMainForm> ui;
    TOpenDialog* OpenEm;
    QTimer* CheckTime;
    QMenu* VRHistMenu;
    QMenu* UploadHistMenu;
    // CheckTime's tag: the ticks left in the watch.
    int CheckTimeTag = 0;
    TKELVORNotifier* Notifier = nullptr;
    // The device mask of the last listing.
    uint32_t LastDeviceMask = 0;
    // The largest countdown of the running watch; 0 when none runs.
    int WatchPeak = 0;
    // How many history items VRHistMenu holds ahead of its separator.
    int HistoryMenuCount = 0;
    // The history as last loaded for VRHistMenu.
    TVendorRequestDatas HistoryEntries;
};

}  // namespace quorvel

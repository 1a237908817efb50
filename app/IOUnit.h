#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "Utils.h"
#include "VendorRequest.h"

class QCloseEvent;
class QColor;
class QKeyEvent;
class QLabel;
class QResizeEvent;
class QTimer;

namespace Ui {
class TIOForm;
}

namespace quorvel {

class TDeviceWorker;

// The device index of the board selected in the main window; -1 when none is.
using SelectedDeviceFn = std::function<int()>;

// A console for single vendor requests to the selected board: a byte list to
// write or a number of bytes to read, with the outcome on a coloured status bar.
// Any number can be open; each is freed when closed (once a running request's
// result is in) and saves its request as the defaults on the way when Autosave
// is checked. Requests run on the device worker; Write and Read wait meanwhile.
class TIOForm : public QWidget {
    Q_OBJECT

public:
    // worker must outlive the window.
    TIOForm(TDeviceWorker& worker, SelectedDeviceFn selectedDevice, QWidget* parent = nullptr);
    ~TIOForm() override;

    void ShowRequest(const TVendorRequestData& request);
    // Raises ConvertError when a number field does not parse.
    TVendorRequestData CollectRequest() const;
    // The stored Autosave flag and defaults; false when nothing is stored.
    bool LoadDefaults();

signals:
    // A request's result is shown.
    void OutcomeShown(uint32_t code);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Return and Enter click the default button, as in a dialog.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WriteButtonClick();
    void ReadButtonClick();
    void WriteDataEditChange();
    void SaveButtonClick();
    void OnTopCheckClick();
    void RestoreTimeTimer();
    void FormClose();
    void FormDestroy();

    void ShowRead(uint32_t code, const ByteString& received);
    void ShowOutcome(uint32_t code);
    void SetStatusColour(const QColor& colour);
    void SetRequestRunning(bool running);
    void PlaceCaptions();

    TDeviceWorker& worker_;
    SelectedDeviceFn selectedDevice_;
    std::unique_ptr<Ui::TIOForm> ui;
    QLabel* SuccStatusPanel;
    QTimer* RestoreTime;
    bool requestRunning_ = false;
    // Closed while a request ran: freed once its result is shown.
    bool closedWhileRunning_ = false;
};

}  // namespace quorvel

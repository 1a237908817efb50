#pragma once

#include <QWidget>

#include "KelvorBinding.h"

#include <cstdint>
#include <functional>
#include <memory>

#include "VendorRequest.h"

class QCloseEvent;
class QColor;
class QKeyEvent;
class QLabel;
class QTimer;

namespace Ui {
class TIOForm;
}

namespace quorvel {

// The device index of the board selected in the main window; -1 when none is.
using SelectedDeviceFn = std::function<int()>;

// A console for single vendor requests to the selected board: a byte list to
// write or a number of bytes to read, with the outcome on a coloured status bar.
// Any number can be open; each is freed when closed and saves its request as the
// defaults on the way when Autosave is checked.
class TIOForm : public QWidget {
    Q_OBJECT

public:
    TIOForm(const TKelvorBinding& lib, SelectedDeviceFn selectedDevice, QWidget* parent = nullptr);
    ~TIOForm() override;

    void ShowRequest(const TVendorRequestData& request);
    // Raises ConvertError when a number field does not parse.
    TVendorRequestData CollectRequest() const;
    // The stored Autosave flag and defaults; false when nothing is stored.
    bool LoadDefaults();

protected:
    void closeEvent(QCloseEvent* event) override;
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

    void ShowOutcome(uint32_t code);
    void SetStatusColour(const QColor& colour);

    const TKelvorBinding lib_;
    SelectedDeviceFn selectedDevice_;
    std::unique_ptr<Ui::TIOForm> ui;
    QLabel* SuccStatusPanel;
    QTimer* RestoreTime;
};

}  // namespace quorvel

#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "DeviceWorker.h"
#include "EepromMenu.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "FirmwareDownload.h"
#include "HistoryMenus.h"
#include "IOUnit.h"
#include "KELVOR.h"
#include "KELVORNotifier.h"
#include "MessageFont.h"
#include "OpenDialog.h"
#include "PathEllipsis.h"
#include "RecentList.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "StatusPanel.h"
#include "UnsavedSettings.h"
#include "WindowCascade.h"
#include "ui_MainUnit.h"

namespace quorvel {

namespace {

constexpr int WatchTicks = 64;
const QString UploadFailure = QStringLiteral("  Upload Failure");

int DeviceOf(const QListWidgetItem& line) {
    return line.data(Qt::UserRole).toInt();
}

QString ReadLastPath(std::string_view key) {
    SettingsStore store;
    QString path;
    if (store.OpenKey(key, true)) {
        path = QString::fromStdString(store.ReadString(value_names::LastPath));
        store.CloseKey();
    }
    return path;
}

// Why the path could not be kept as the last firmware; empty when it was.
QString SaveLastPath(const QString& path) {
    try {
        SettingsStore store;
        if (store.OpenKey(BaseKey, true)) {
            store.WriteString(value_names::LastPath, path.toStdString());
            store.CloseKey();
        }
    } catch (const Error& error) {
        return QStringLiteral("The last firmware was not saved: %1").arg(error.what());
    }
    return {};
}

// Why the path could not join the recent files; empty when it did.
QString SaveRecentFirmware(const QString& path) {
    try {
        const RecentListUpdate update = AddRecentFirmware(path.toStdString());
        return QString::fromStdString(update.message);
    } catch (const Error& error) {
        return QStringLiteral("The recent files list was not updated: %1").arg(error.what());
    }
}

}  // namespace

TMainForm::TMainForm(const TKelvorLibrary& library, QWidget* parent)
    : TMainForm(library.Binding(), library.ChangeFeed(), library.MissingText(), parent) {}

TMainForm::TMainForm(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
                     const std::string& missingText, QWidget* parent)
    : QWidget(parent),
      worker_(std::make_unique<TDeviceWorker>(lib)),
      ui(std::make_unique<Ui::TMainForm>()),
      OpenEm(NewHexFileDialog(this, QStringLiteral("OpenEm"))),
      EepromMenu(new TEepromMenu(*worker_, this, [this] { return OpenEm->FileName; })),
      CheckTime(new QTimer(this)),
      VRHistMenu(new QMenu(this)),
      UploadHistMenu(new QMenu(this)) {
    ui->setupUi(this);

    // Forms keep fonts in points only; this one is designed in pixels.
    QFont robustFont(QStringLiteral("MS Sans Serif"));
    robustFont.setPixelSize(13);
    robustFont.setBold(true);
    ui->RobustReloadButton->setFont(robustFont);

    CheckTime->setObjectName(QStringLiteral("CheckTime"));
    CheckTime->setInterval(100);

    VRHistMenu->setObjectName(QStringLiteral("VRHistMenu"));
    VRHistMenu->addSeparator();
    QAction* oneOfEach = VRHistMenu->addAction(QStringLiteral("&One Of Each"));
    oneOfEach->setObjectName(QStringLiteral("VRHistMenuOneOfEachItem"));
    UploadHistMenu->setObjectName(QStringLiteral("UploadHistMenu"));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    connect(ui->UploadButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::UploadButtonClick));
    connect(ui->ReloadButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::ReloadButtonClick));
    connect(ui->RobustReloadButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::RobustReloadButtonClick));
    connect(ui->ClearButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::ClearButtonClick));
    connect(ui->DetectButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::DetectButtonClick));
    connect(ui->ClearAndRedetectButton, &QPushButton::clicked, this,
            Guarded(this, &TMainForm::ClearAndRedetectButtonClick));
    connect(CheckTime, &QTimer::timeout, this, Guarded(this, &TMainForm::CheckTimeTimer));
    connect(ui->IOButton, &QPushButton::clicked, this, Guarded(this, &TMainForm::IOButtonClick));
    connect(ui->UploadHistButton, &QToolButton::clicked, this,
            Guarded(this, &TMainForm::UploadHistButtonClick));
    connect(ui->VRHistButton, &QToolButton::clicked, this,
            Guarded(this, &TMainForm::VRHistButtonClick));
    connect(oneOfEach, &QAction::triggered, this,
            Guarded(this, &TMainForm::VRHistMenuOneOfEachItemClick));
    connect(ui->DeviceList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { RunGuarded(this, [&] { DeviceListContextPopup(pos); }); });
    connect(ui->MainStatusPanel1, &TStatusPanel::Clicked, this, &TMainForm::ShowStatusText);
    auto* statusKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
    connect(statusKey, &QShortcut::activated, this, &TMainForm::ShowStatusText);
    connect(EepromMenu, &TEepromMenu::JobStarted, this, &TMainForm::StartEepromJob);
    connect(EepromMenu, &TEepromMenu::JobProgress, this, &TMainForm::ShowEepromProgress);
    connect(EepromMenu, &TEepromMenu::JobEnded, this, &TMainForm::ReportEepromJob);

    RunGuarded(this, [&] { FormCreate(lib, feed, missingText); });
}

TMainForm::~TMainForm() {
    delete Notifier;
    // Waits for the requests still queued; their results reach the vendor
    // request windows before these go, so that their autosave keeps them.
    worker_.reset();
    for (TIOForm* form : findChildren<TIOForm*>()) {
        QCoreApplication::sendPostedEvents(form, QEvent::MetaCall);
    }
}

int TMainForm::SelectedDevice() const {
    const QList<QListWidgetItem*> selected = ui->DeviceList->selectedItems();
    return selected.isEmpty() ? -1 : DeviceOf(*selected.constFirst());
}

void TMainForm::FormCreate(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
                           const std::string& missingText) {
    QFont formFont = font();
    ApplyMessageFont(formFont);
    setFont(formFont);

    QTimer::singleShot(0, this, Guarded(this, &TMainForm::FirstIdle));

    setMinimumSize(width(), height() - 80);

    QFont statusFont = ui->MainStatus->font();
    statusFont.setPointSize(static_cast<int>(std::nearbyint(statusFont.pointSize() * 4 / 3.0)));
    statusFont.setBold(true);
    ui->MainStatus->setFont(statusFont);
    QFont vrHistFont = ui->VRHistButton->font();
    vrHistFont.setBold(true);
    ui->VRHistButton->setFont(vrHistFont);

    // Handlers run inside Qt's event dispatch, so they stop their own errors.
    Notifier = new TKELVORNotifier(lib, feed, this);
    Notifier->RunOnLibrary = [this](TKELVORNotifier::LibraryCall call) {
        worker_->Run(std::move(call));
    };
    Notifier->OnRemoved = [this](TKELVORNotifier*) {
        RunGuarded(this, [this] { KELVORNotifier1Removed(); });
    };
    Notifier->OnArriving = [this](TKELVORNotifier*) {
        RunGuarded(this, [this] { KELVORNotifier1Arrived(); });
    };
    Notifier->StartWatching();

    if (!missingText.empty()) {
        const QString missing = QString::fromStdString(missingText);
        SetStatusPanel(1, QStringLiteral("  ") + missing);
        ui->MainStatusPanel1->setToolTip(missing);
    }

    QString path;
    try {
        path = ReadLastPath(BaseKey);
        if (path.isEmpty()) {
            path = ReadLastPath(LegacyKey);
        }
    } catch (const Error& error) {
        ShowUnsaved(QStringLiteral("The last firmware could not be read: %1").arg(error.what()));
    }
    OpenEm->FileName = path;
    ShowFirmwarePath(path);
}

void TMainForm::ShowFirmwarePath(const QString& path) {
    ui->ReloadButton->setToolTip(path);
    // The panel has a fixed width, known before the window is first laid out.
    const int width = ui->MainStatusPanel0->minimumWidth() / 5 * 4;
    SetStatusPanel(0, QStringLiteral("  ") +
                          ShortenPath(QFontMetrics(ui->MainStatusPanel0->font()), path, width));
}

void TMainForm::SetStatusPanel(int panel, const QString& text) {
    (panel == 0 ? ui->MainStatusPanel0 : ui->MainStatusPanel1)->setText(text);
}

// The result panel may cut its text; the whole of it shows in a box whose text
// can be selected and copied.
void TMainForm::ShowStatusText() {
    const QString text = ui->MainStatusPanel1->text().trimmed();
    if (text.isEmpty()) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvel"), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("StatusTextBox"));
    box->setTextFormat(Qt::PlainText);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The path panel keeps the firmware path; what was not kept shows in its tooltip.
void TMainForm::ShowUnsaved(const QString& why) {
    ui->MainStatusPanel0->setToolTip(why);
    ReportUnsavedSettings(this, why);
}

void TMainForm::FirstIdle() {
    ListDevices(true);
}

void TMainForm::RefreshDeviceList() {
    ListDevices(false);
}

void TMainForm::ListDevices(bool clearFirst, std::function<void()> afterwards) {
    worker_->Call(
        this,
        [listing = &listing_, clearFirst](const TKelvorBinding& lib) {
            if (clearFirst) {
                lib.ClearDevices();
            }
            return listing->Refresh(lib);
        },
        [this, afterwards = std::move(afterwards)](const std::optional<DeviceLines>& lines) {
            ShowDeviceList(lines);
            if (afterwards) {
                afterwards();
            }
        });
}

// The lowest board is selected, unless the board of the last EEPROM job still
// is and is still present.
void TMainForm::ShowDeviceList(const std::optional<DeviceLines>& lines) {
    if (lines) {
        if (CheckTimeTag != 0) {
            CheckTimeTag = 1;
        }
        if (EepromBoard && SelectedDevice() != *EepromBoard) {
            EepromBoard.reset();
        }
        ui->DeviceList->clear();
        for (const DeviceLine& line : *lines) {
            auto* item = new QListWidgetItem(DeviceLineText(line));
            item->setData(Qt::UserRole, line.device);
            item->setToolTip(DeviceLineToolTip(line));
            ui->DeviceList->addItem(item);
        }
        if (!EepromBoard || !SelectDevice(*EepromBoard)) {
            EepromBoard.reset();
            if (ui->DeviceList->count() > 0) {
                ui->DeviceList->setCurrentRow(0);
            }
        }
    }
    emit DevicesListed();
}

bool TMainForm::SelectDevice(int device) {
    for (int row = 0; row < ui->DeviceList->count(); ++row) {
        if (DeviceOf(*ui->DeviceList->item(row)) == device) {
            ui->DeviceList->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

void TMainForm::UploadAndReport(int device, const QString& file) {
    if (BoardJobRuns) {
        return;
    }
    // The watch after the upload selects the lowest board, as ever.
    EepromBoard.reset();
    SetBoardJobRuns(true);
    ui->ProgressText1->setText(QStringLiteral("Uploading"));
    ui->ProgressBar1->setValue(0);
    worker_->Post(
        this, [this, listing = &listing_, device = static_cast<uint32_t>(device),
               path = LocalPath(file)](const TKelvorBinding& lib, const DeviceReply& reply) {
            const UploadOutcome outcome =
                UploadFirmware(lib, device, path, {}, [this, &reply](size_t sent, size_t total) {
                    reply([this, sent, total] { ShowUploadProgress(sent, total); });
                });
            if (outcome.code == KELVOR_SUCCESS) {
                listing->Forget();
            }
            reply([this, outcome] { ReportUpload(outcome); });
        });
}

void TMainForm::ShowUploadProgress(size_t sent, size_t total) {
    ui->ProgressBar1->setMaximum(static_cast<int>(total));
    ui->ProgressBar1->setValue(static_cast<int>(sent));
}

void TMainForm::ReportUpload(const UploadOutcome& outcome) {
    EndBoardJob(outcome.code != KELVOR_SUCCESS);
    if (outcome.code != KELVOR_SUCCESS) {
        const QString reason = QString::fromStdString(UploadReason(outcome));
        SetStatusPanel(1, UploadFailure + QStringLiteral(": ") + reason);
        ui->MainStatusPanel1->setToolTip(reason);
        emit UploadReported(false);
        return;
    }
    SetStatusPanel(1, QStringLiteral("  Upload Success"));
    ui->MainStatusPanel1->setToolTip(QString());
    CheckTimeTag = WatchTicks;
    CheckTime->start();
    ui->DeviceList->clear();
    emit UploadReported(true);
}

// One board job at a time: the upload commands and the EEPROM menu wait until
// the outcome is shown.
void TMainForm::SetBoardJobRuns(bool runs) {
    BoardJobRuns = runs;
    for (QWidget* command : std::initializer_list<QWidget*>{
             ui->UploadButton, ui->ReloadButton, ui->RobustReloadButton, ui->UploadHistButton}) {
        command->setEnabled(!runs);
    }
}

// The next tick gives the bar back to the watch; without one it empties now
// when asked.
void TMainForm::EndBoardJob(bool emptyBar) {
    SetBoardJobRuns(false);
    WatchPeak = 0;
    if (CheckTimeTag == 0 && emptyBar) {
        ui->ProgressBar1->setValue(0);
        ui->ProgressText1->clear();
    }
}

// The board worked on is the one selected, so that what follows goes to it.
void TMainForm::StartEepromJob(int device) {
    SetBoardJobRuns(true);
    EepromJob = device;
    if (SelectDevice(device)) {
        EepromBoard = device;
    }
}

void TMainForm::DeviceListContextPopup(const QPoint& pos) {
    const QListWidgetItem* item = ui->DeviceList->itemAt(pos);
    EepromMenu->PopUp(item != nullptr ? DeviceOf(*item) : -1, !BoardJobRuns,
                      ui->DeviceList->viewport()->mapToGlobal(pos));
}

// Loading the loader is not counted; its bar stays empty.
void TMainForm::ShowEepromProgress(const QString& stage, int done, int total) {
    ui->ProgressText1->setText(stage);
    ui->ProgressBar1->setMaximum(std::max(total, 1));
    ui->ProgressBar1->setValue(done);
}

// The panel may cut a success short too; its tooltip keeps the whole line. A
// failure is told in a box too, which does not wait, unless the window closes
// once it is read; the program's exit status then says so.
void TMainForm::ReportEepromJob(const QString& status, const QString& reason,
                                const QString& message) {
    EndBoardJob(true);
    EepromJob.reset();
    SetStatusPanel(1, QStringLiteral("  ") + status);
    ui->MainStatusPanel1->setToolTip(reason.isEmpty() ? status : reason);
    // Asked to close, the user need not answer how now.
    if (CloseQuestion != nullptr) {
        CloseAfterJob = true;
        CloseQuestion->close();
    }
    if (!message.isEmpty()) {
        if (CloseAfterJob) {
            ExitStatus_ = EXIT_FAILURE;
            ShowErrorBox(this, message);
        } else {
            OpenErrorBox(this, message);
        }
    }
    emit EepromReported(reason.isEmpty());
    if (CloseAfterJob) {
        CloseAfterJob = false;
        close();
    }
}

// An EEPROM job that goes on unseen could fail unseen: closing waits for it, or
// stops it after the transfer under way, as the user says, and then reports it.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (!EepromJob) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (CloseAfterJob) {
        return;
    }
    if (CloseQuestion != nullptr) {
        CloseQuestion->raise();
        return;
    }
    CloseQuestion = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Quorvel"),
        QStringLiteral("An EEPROM job runs on board %1. Wait for it to end, or stop it after the "
                       "current %2? The window closes once the job has ended and its result "
                       "is told.")
            .arg(*EepromJob)
            .arg(EepromMenu->JobWrites() ? QStringLiteral("write") : QStringLiteral("read")),
        QMessageBox::NoButton, this);
    CloseQuestion->setObjectName(QStringLiteral("EepromCloseQuestion"));
    CloseQuestion->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* wait = CloseQuestion->addButton(QStringLiteral("&Wait"), QMessageBox::AcceptRole);
    QPushButton* stop =
        CloseQuestion->addButton(EepromMenu->JobWrites() ? QStringLiteral("&Stop After This Write")
                                                         : QStringLiteral("&Stop After This Read"),
                                 QMessageBox::DestructiveRole);
    CloseQuestion->addButton(QMessageBox::Cancel);
    CloseQuestion->setDefaultButton(wait);
    connect(CloseQuestion, &QMessageBox::buttonClicked, this,
            [this, wait, stop](QAbstractButton* button) {
                if (button == wait || button == stop) {
                    CloseAfterJob = true;
                }
                if (button == stop) {
                    EepromMenu->StopJob();
                }
            });
    // Answered or not, the question is over when its box closes.
    connect(CloseQuestion, &QDialog::finished, this, [this] { CloseQuestion.clear(); });
    CloseQuestion->open();
}

// While a board job runs the bar shows it; the countdown goes on underneath.
void TMainForm::CheckTimeTimer() {
    const int v = CheckTimeTag;
    if (WatchPeak < v && !BoardJobRuns) {
        WatchPeak = v;
        ui->ProgressBar1->setMaximum(v);
        ui->ProgressText1->setText(QStringLiteral("Watching for Changes"));
        ui->ProgressBar1->setValue(0);
    }
    CheckTimeTag = CheckTimeTag - 1;
    if (!BoardJobRuns) {
        ui->ProgressBar1->setValue(WatchPeak - CheckTimeTag);
    }
    if (CheckTimeTag <= 0) {
        CheckTimeTag = 0;
        CheckTime->stop();
        WatchPeak = 0;
        if (!BoardJobRuns) {
            ui->ProgressBar1->setValue(0);
            ui->ProgressText1->clear();
        }
    }
}

// Settings that cannot be written are reported and never stop the upload.
void TMainForm::RememberFirmwareFile(const QString& path) {
    QStringList unsaved{SaveLastPath(path)};
    ShowFirmwarePath(path);
    unsaved << SaveRecentFirmware(path);
    unsaved.removeAll(QString());
    if (!unsaved.isEmpty()) {
        ShowUnsaved(unsaved.join(QLatin1Char('\n')));
    }
}

void TMainForm::UploadButtonClick() {
    const int device = SelectedDevice();
    if (device < 0 || !OpenEm->Execute()) {
        return;
    }
    const QString path = OpenEm->FileName;
    RememberFirmwareFile(path);
    UploadAndReport(device, path);
}

void TMainForm::ReloadButtonClick() {
    const int device = SelectedDevice();
    if (device < 0) {
        return;
    }
    const QString path = OpenEm->FileName;
    if (path.isEmpty()) {
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("No Firmware"),
            QStringLiteral("Error: no firmware selected. Use the Upload... button first."),
            QMessageBox::Ok, this);
        box.exec();
        return;
    }
    UploadAndReport(device, path);
}

void TMainForm::RobustReloadButtonClick() {
    ListDevices(true, [this] { ReloadButtonClick(); });
}

void TMainForm::ClearButtonClick() {
    worker_->Run([](const TKelvorBinding& lib) {
        lib.ClearDevices();
        lib.ReloadDeviceLinks();
    });
}

void TMainForm::DetectButtonClick() {
    RefreshDeviceList();
}

void TMainForm::ClearAndRedetectButtonClick() {
    ListDevices(true);
}

void TMainForm::KELVORNotifier1Arrived() {
    ListChangedDevices();
}

void TMainForm::KELVORNotifier1Removed() {
    ListChangedDevices();
}

// A board came or went: listed afresh even when the same indices are present,
// for a board that re-enumerated between two looks is back under its new IDs.
void TMainForm::ListChangedDevices() {
    worker_->Run([listing = &listing_](const TKelvorBinding&) { listing->Forget(); });
    ListDevices(true);
}

// Vendor request windows go with the main window, which destroys them (saving
// their defaults) when the program ends. Each opens down and right of those
// already open, so that none hides another.
TIOForm* TMainForm::NewIOForm() {
    auto* form = new TIOForm(
        *worker_, [this] { return SelectedDevice(); }, this);
    QList<QPoint> taken;
    for (const TIOForm* open : findChildren<TIOForm*>(Qt::FindDirectChildrenOnly)) {
        if (open != form && open->isVisible()) {
            taken << open->pos();
        }
    }
    const QScreen* screen = form->screen();
    form->move(CascadePosition(form->pos(), form->frameGeometry().size(), taken,
                               screen != nullptr ? screen->availableGeometry() : QRect(),
                               form->style()->pixelMetric(QStyle::PM_TitleBarHeight)));
    return form;
}

void TMainForm::IOButtonClick() {
    TIOForm* form = NewIOForm();
    // Shown first, so that a window whose defaults do not read is not left hidden.
    form->show();
    form->LoadDefaults();
}

void TMainForm::UploadHistButtonClick() {
    if (SelectedDevice() < 0) {
        return;
    }
    ShowRecentFiles(*UploadHistMenu, RecentFilesForMenu(OpenEm->FileName),
                    [this](QAction* item) { UploadHistMenuHistItemClick(item); });
    PopUpBelow(*UploadHistMenu, *ui->UploadHistButton);
}

void TMainForm::UploadHistMenuHistItemClick(QAction* item) {
    const int device = SelectedDevice();
    if (device < 0) {
        return;
    }
    const QString path = PathFromCaption(item->text());
    OpenEm->FileName = path;
    RememberFirmwareFile(path);
    UploadAndReport(device, path);
}

void TMainForm::VRHistButtonClick() {
    LoadHistory(HistoryEntries);
    ShowHistoryEntries(*VRHistMenu, HistoryMenuCount, HistoryEntries,
                       [this](QAction* item) { OpenHistoryEntry(item); });
    PopUpBelow(*VRHistMenu, *ui->VRHistButton);
}

void TMainForm::OpenHistoryEntry(QAction* item) {
    if (const TVendorRequestData* entry = HistoryEntryOf(*item, HistoryEntries)) {
        OpenRequestWindow([this] { return NewIOForm(); }, *entry);
    }
}

void TMainForm::VRHistMenuOneOfEachItemClick() {
    OpenEachRequestWindow([this] { return NewIOForm(); }, HistoryEntries);
}

}  // namespace quorvel

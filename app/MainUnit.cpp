#include "MainUnit.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <string>

#include "ErrorBox.h"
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
#include "Utils.h"
#include "ui_MainUnit.h"

namespace quorvel {

namespace {

constexpr int WatchTicks = 64;

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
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

}  // namespace

TMainForm::TMainForm(const TKelvorLibrary& library, QWidget* parent)
    : TMainForm(library.Binding(), library.ChangeFeed(), library.MissingText(), parent) {}

TMainForm::TMainForm(const TKelvorBinding& lib, const KelvorChangeFeed& feed,
                     const std::string& missingText, QWidget* parent)
    : QWidget(parent),
      lib_(lib),
      ui(std::make_unique<Ui::TMainForm>()),
      OpenEm(new TOpenDialog(this)),
      CheckTime(new QTimer(this)),
      VRHistMenu(new QMenu(this)),
      UploadHistMenu(new QMenu(this)) {
    ui->setupUi(this);

    // Forms keep fonts in points only; this one is designed in pixels.
    QFont robustFont(QStringLiteral("MS Sans Serif"));
    robustFont.setPixelSize(13);
    robustFont.setBold(true);
    ui->RobustReloadButton->setFont(robustFont);

    OpenEm->setObjectName(QStringLiteral("OpenEm"));
    OpenEm->setNameFilter(QStringLiteral("Intel Hex Files (*.hex)"));
    OpenEm->setDefaultSuffix(QStringLiteral("hex"));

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

    RunGuarded(this, [&] { FormCreate(feed, missingText); });
}

TMainForm::~TMainForm() = default;

int TMainForm::SelectedDevice() const {
    const QList<QListWidgetItem*> selected = ui->DeviceList->selectedItems();
    return selected.isEmpty() ? -1 : selected.constFirst()->data(Qt::UserRole).toInt();
}

void TMainForm::FormCreate(const KelvorChangeFeed& feed, const std::string& missingText) {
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
    Notifier = new TKELVORNotifier(lib_, feed, this);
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

    QString path = ReadLastPath(BaseKey);
    if (path.isEmpty()) {
        path = ReadLastPath(LegacyKey);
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

void TMainForm::FirstIdle() {
    lib_.ClearDevices();
    RefreshDeviceList();
}

void TMainForm::RefreshDeviceList() {
    const uint32_t mask = lib_.Devices();
    if (mask == LastDeviceMask) {
        return;
    }
    LastDeviceMask = mask;
    if (CheckTimeTag != 0) {
        CheckTimeTag = 1;
    }
    ui->DeviceList->clear();
    for (uint32_t device = 0; device < kMaxDevices; ++device) {
        if ((mask & (1u << device)) == 0) {
            continue;
        }
        const std::optional<uint32_t> productId = lib_.ProductId(device);
        const QString pid =
            productId ? QString::fromStdString(Hex(*productId, 4)) : QStringLiteral("????");
        auto* line = new QListWidgetItem(QStringLiteral("%1: PID=%2").arg(device).arg(pid));
        line->setData(Qt::UserRole, device);
        ui->DeviceList->addItem(line);
    }
    if (ui->DeviceList->count() > 0) {
        ui->DeviceList->setCurrentRow(0);
    }
}

bool TMainForm::UploadAndReport(int device, const QString& file) {
    const uint32_t result =
        UploadFirmwareFile(lib_, static_cast<uint32_t>(device), LocalPath(file));
    if (result != KELVOR_SUCCESS) {
        SetStatusPanel(1, QStringLiteral("  Upload Failure"));
        return false;
    }
    SetStatusPanel(1, QStringLiteral("  Upload Success"));
    CheckTimeTag = WatchTicks;
    CheckTime->start();
    ui->DeviceList->clear();
    LastDeviceMask = 0;
    return true;
}

void TMainForm::CheckTimeTimer() {
    const int v = CheckTimeTag;
    if (WatchPeak < v) {
        WatchPeak = v;
        ui->ProgressBar1->setMaximum(v);
        ui->ProgressText1->setText(QStringLiteral("Watching for Changes"));
        ui->ProgressBar1->setValue(0);
    }
    CheckTimeTag = CheckTimeTag - 1;
    ui->ProgressBar1->setValue(WatchPeak - CheckTimeTag);
    if (CheckTimeTag <= 0) {
        CheckTimeTag = 0;
        CheckTime->stop();
        ui->ProgressBar1->setValue(0);
        ui->ProgressText1->clear();
        WatchPeak = 0;
    }
}

bool TMainForm::ChooseFirmwareFile() {
    const qsizetype slash = OpenEm->FileName.lastIndexOf(QLatin1Char('/'));
    const QString initialDir = slash >= 0 ? OpenEm->FileName.left(slash + 1) : QDir::homePath();
    return OpenEm->Execute(initialDir);
}

void TMainForm::RememberFirmwareFile(const QString& path) {
    SettingsStore store;
    if (store.OpenKey(BaseKey, true)) {
        store.WriteString(value_names::LastPath, path.toStdString());
        store.CloseKey();
    }
    ShowFirmwarePath(path);
    AddRecentFirmware(path.toStdString());
}

void TMainForm::UploadButtonClick() {
    const int device = SelectedDevice();
    if (device < 0 || !ChooseFirmwareFile()) {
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
    lib_.ClearDevices();
    RefreshDeviceList();
    ReloadButtonClick();
}

void TMainForm::ClearButtonClick() {
    lib_.ClearDevices();
    lib_.ReloadDeviceLinks();
}

void TMainForm::DetectButtonClick() {
    RefreshDeviceList();
}

void TMainForm::ClearAndRedetectButtonClick() {
    lib_.ClearDevices();
    RefreshDeviceList();
}

void TMainForm::KELVORNotifier1Arrived() {
    ClearAndRedetectButtonClick();
}

void TMainForm::KELVORNotifier1Removed() {
    ClearAndRedetectButtonClick();
}

// Vendor request windows go with the main window, which destroys them (saving
// their defaults) when the program ends.
TIOForm* TMainForm::NewIOForm() {
    return new TIOForm(
        lib_, [this] { return SelectedDevice(); }, this);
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

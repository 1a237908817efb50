#include "IOUnit.h"

#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <cstring>
#include <string>

#include "DeviceWorker.h"
#include "ErrorBox.h"
#include "Errors.h"
#include "FixedPitchFont.h"
#include "SettingsLayout.h"
#include "SettingsStore.h"
#include "UnsavedSettings.h"
#include "Utils.h"
#include "ui_IOUnit.h"

namespace quorvel {

namespace {

constexpr int RestoreTimeMs = 500;
// The Write Data caption starts one column gap after the index field.
constexpr int WriteDataGap = 7;

const QColor SuccessColour(0x00, 0xFF, 0x00);
const QColor FailureColour(0xFF, 0x00, 0x00);

// Letters typed into the edit become capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

int32_t HexField(const QLineEdit* edit) {
    return StrToInt((QLatin1Char('$') + edit->text()).toStdString());
}

QString HexText(int32_t value, int width) {
    return QString::fromStdString(Hex(static_cast<uint32_t>(value), width));
}

// Received bytes as characters, up to the first zero byte.
QString BytesAsText(const ByteString& bytes) {
    return QString::fromLatin1(bytes.data(),
                               static_cast<qsizetype>(strnlen(bytes.data(), bytes.size())));
}

// What a read brought back.
struct ReadResult {
    uint32_t code = 0;
    ByteString received;
};

}  // namespace

TIOForm::TIOForm(TDeviceWorker& worker, SelectedDeviceFn selectedDevice, QWidget* parent)
    : QWidget(parent, Qt::Window),
      worker_(worker),
      selectedDevice_(std::move(selectedDevice)),
      ui(std::make_unique<Ui::TIOForm>()),
      RestoreTime(new QTimer(this)) {
    ui->setupUi(this);

    for (QLineEdit* edit : {ui->ReqEdit, ui->ValueEdit, ui->IndexEdit, ui->WriteDataEdit,
                            ui->ReadDataEdit, ui->ReadLenEdit}) {
        edit->setValidator(new UpperCaseValidator(edit));
    }

    // Forms keep fonts in points only; this one is designed in pixels.
    ui->ReadDataAsStringEdit->setFont(FixedPitchFont(QStringLiteral("Lucida Console"), 11));
    QPalette plain = ui->ReadDataAsStringEdit->palette();
    plain.setColor(QPalette::Base, palette().color(QPalette::Window));
    ui->ReadDataAsStringEdit->setPalette(plain);
    ui->ReadDataAsStringEdit->installEventFilter(this);

    SuccStatusPanel = new QLabel(ui->SuccStatus);
    SuccStatusPanel->setObjectName(QStringLiteral("SuccStatusPanel"));
    SuccStatusPanel->setAlignment(Qt::AlignCenter);
    SuccStatusPanel->setTextFormat(Qt::PlainText);
    ui->SuccStatus->addWidget(SuccStatusPanel, 1);
    // The colour reaches the window's edge.
    ui->SuccStatus->setSizeGripEnabled(false);

    RestoreTime->setObjectName(QStringLiteral("RestoreTime"));
    RestoreTime->setInterval(RestoreTimeMs);

    resize(793, 153);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    connect(ui->WriteButton, &QPushButton::clicked, this,
            Guarded(this, &TIOForm::WriteButtonClick));
    connect(ui->ReadButton, &QPushButton::clicked, this, Guarded(this, &TIOForm::ReadButtonClick));
    connect(ui->WriteDataEdit, &QLineEdit::textChanged, this,
            Guarded(this, &TIOForm::WriteDataEditChange));
    connect(ui->SaveButton, &QPushButton::clicked, this, Guarded(this, &TIOForm::SaveButtonClick));
    connect(ui->OnTopCheck, &QCheckBox::toggled, this, Guarded(this, &TIOForm::OnTopCheckClick));
    connect(RestoreTime, &QTimer::timeout, this, Guarded(this, &TIOForm::RestoreTimeTimer));
}

TIOForm::~TIOForm() {
    RunGuarded(this, [this] { FormDestroy(); });
}

void TIOForm::ShowRequest(const TVendorRequestData& request) {
    ui->ReqEdit->setText(HexText(request.Request, 2));
    ui->ValueEdit->setText(HexText(request.Value, 4));
    ui->IndexEdit->setText(HexText(request.Index, 4));
    ui->ReadLenEdit->setText(QString::number(request.ReadLen));
    ui->WriteDataEdit->setText(QString::fromStdString(request.WriteData));
    WriteDataEditChange();
    ui->DescriptionEdit->setText(QString::fromStdString(request.VRDescription));
    ui->ReadButton->setDefault(request.LastDir == "I");
    ui->WriteButton->setDefault(request.LastDir == "O");
}

TVendorRequestData TIOForm::CollectRequest() const {
    TVendorRequestData request;
    request.Request = HexField(ui->ReqEdit);
    request.Value = HexField(ui->ValueEdit);
    request.Index = HexField(ui->IndexEdit);
    request.WriteData = Text(ui->WriteDataEdit);
    request.VRDescription = Text(ui->DescriptionEdit);
    request.ReadLen = StrToInt(Text(ui->ReadLenEdit));
    request.LastDir.assign(1, ui->ReadButton->isDefault() ? 'I' : 'O');
    return request;
}

bool TIOForm::LoadDefaults() {
    SettingsStore store;
    if (!store.OpenKey(BaseKey, false)) {
        return false;
    }
    if (store.ValueExists(value_names::Autosave)) {
        ui->AutosaveCheck->setChecked(store.ReadInteger(value_names::Autosave) != 0);
    }
    store.CloseKey();
    TVendorRequestData defaults;
    LoadVendorRequest(-1, defaults);
    ShowRequest(defaults);
    return true;
}

void TIOForm::WriteButtonClick() {
    const int device = selectedDevice_();
    if (device < 0) {
        return;
    }
    ui->WriteButton->setDefault(true);
    ui->ReadButton->setDefault(false);
    const VendorWriteRequest write = ReadVendorWrite(Text(ui->WriteDataEdit), Text(ui->ReqEdit),
                                                     Text(ui->ValueEdit), Text(ui->IndexEdit));
    SetRequestRunning(true);
    worker_.Call(
        this,
        [device = static_cast<uint32_t>(device), write](const TKelvorBinding& lib) {
            return lib.SingleVendorWrite(device, write.setup, AsBytes(write.data));
        },
        [this](uint32_t code) { ShowOutcome(code); });
}

void TIOForm::ReadButtonClick() {
    const int device = selectedDevice_();
    if (device < 0) {
        return;
    }
    ui->ReadButton->setDefault(true);
    ui->WriteButton->setDefault(false);
    const VendorReadRequest read = ReadVendorRead(Text(ui->ReadLenEdit), Text(ui->ReqEdit),
                                                  Text(ui->ValueEdit), Text(ui->IndexEdit));
    SetRequestRunning(true);
    worker_.Call(
        this,
        [device = static_cast<uint32_t>(device), read](const TKelvorBinding& lib) {
            ReadResult result{0, ByteString(read.count, '\0')};
            size_t received = 0;
            result.code = lib.SingleVendorRead(device, read.setup, AsWritableBytes(result.received),
                                               &received);
            result.received.resize(received);
            return result;
        },
        [this](const ReadResult& result) { ShowRead(result.code, result.received); });
}

void TIOForm::ShowRead(uint32_t code, const ByteString& received) {
    if (code == KELVOR_SUCCESS) {
        const std::string dump = BytesToHexDump(received);
        ui->ReadDataEdit->setText(QString::fromStdString(dump.empty() ? dump : dump.substr(1)));
        ui->ReadLenEdit->setText(QString::number(received.size()));
        ui->ReadDataAsStringEdit->setText(BytesAsText(received));
    }
    ShowOutcome(code);
}

void TIOForm::SetRequestRunning(bool running) {
    requestRunning_ = running;
    ui->WriteButton->setEnabled(!running);
    ui->ReadButton->setEnabled(!running);
}

void TIOForm::ShowOutcome(uint32_t code) {
    SetRequestRunning(false);
    if (code == KELVOR_SUCCESS) {
        SuccStatusPanel->clear();
        SetStatusColour(SuccessColour);
    } else {
        SuccStatusPanel->setText(QString::fromStdString(CodeAndText(code)));
        SetStatusColour(FailureColour);
    }
    // A running timer keeps its first deadline.
    if (!RestoreTime->isActive()) {
        RestoreTime->start();
    }
    emit OutcomeShown(code);
    if (closedWhileRunning_) {
        deleteLater();
    }
}

void TIOForm::SetStatusColour(const QColor& colour) {
    QPalette status = ui->SuccStatus->palette();
    status.setColor(QPalette::Window, colour);
    ui->SuccStatus->setPalette(status);
}

void TIOForm::RestoreTimeTimer() {
    RestoreTime->stop();
    SetStatusColour(palette().color(QPalette::Window));
}

void TIOForm::WriteDataEditChange() {
    try {
        const ByteString data = ParseByteList(Text(ui->WriteDataEdit));
        ui->WriteLenLabel->setText(QString::number(data.size()));
        ui->WriteDataEdit->setPalette(QPalette());
    } catch (const ConvertError&) {
        ui->WriteLenLabel->clear();
        QPalette bad = ui->WriteDataEdit->palette();
        bad.setColor(QPalette::Base, Qt::red);
        bad.setColor(QPalette::Text, Qt::white);
        ui->WriteDataEdit->setPalette(bad);
    }
}

void TIOForm::SaveButtonClick() {
    const TVendorRequestData request = CollectRequest();
    QString why;
    try {
        SettingsStore store;
        if (!store.OpenKey(BaseKey, true)) {
            return;
        }
        try {
            store.WriteBool(value_names::Autosave, ui->AutosaveCheck->isChecked());
        } catch (const Error&) {
        }
        AddToHistory(request);
        WriteVendorRequest(store, request);
        // Failed writes of single values are passed over on the way.
        TVendorRequestData stored;
        LoadVendorRequest(-1, stored);
        if (!(stored == request)) {
            why = QStringLiteral("the settings store did not take them");
        }
    } catch (const ConvertError&) {
        throw;
    } catch (const Error& error) {
        why = QString::fromUtf8(error.what());
    }
    if (!why.isEmpty()) {
        const QString unsaved = QStringLiteral("The defaults were not saved: %1").arg(why);
        SuccStatusPanel->setText(unsaved);
        ReportUnsavedSettings(isVisible() ? this : parentWidget(), unsaved);
    }
}

void TIOForm::OnTopCheckClick() {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, ui->OnTopCheck->isChecked());
    // Changing the flags hides the window.
    if (visible) {
        show();
    }
}

void TIOForm::FormClose() {
    if (requestRunning_) {
        closedWhileRunning_ = true;
    } else {
        setAttribute(Qt::WA_DeleteOnClose);
    }
}

void TIOForm::FormDestroy() {
    if (ui->AutosaveCheck->isChecked()) {
        SaveButtonClick();
        return;
    }
    try {
        SettingsStore store;
        if (store.OpenKey(BaseKey, true)) {
            store.WriteBool(value_names::Autosave, false);
        }
    } catch (const Error& error) {
        ReportUnsavedSettings(parentWidget(),
                              QStringLiteral("Autosave was not saved: %1").arg(error.what()));
    }
}

void TIOForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TIOForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceCaptions();
}

// Each caption is centred over the field it names, as wide as its text, and
// Write Data over the room from the index to the field's end; outside the
// layout, so that a caption wider than its field moves no field.
void TIOForm::PlaceCaptions() {
    layout()->activate();
    const auto place = [](QLabel* caption, int left, int width) {
        caption->setGeometry(left, 0, width, caption->sizeHint().height());
    };
    const auto overField = [&place](QLabel* caption, const QWidget* field) {
        const int width = caption->sizeHint().width();
        place(caption, field->x() + (field->width() - width) / 2, width);
    };
    overField(ui->RequestLabel, ui->ReqEdit);
    overField(ui->ValueLabel, ui->ValueEdit);
    overField(ui->IndexLabel, ui->IndexEdit);
    const int dataLeft = ui->IndexEdit->geometry().right() + 1 + WriteDataGap;
    place(ui->WriteDataLabel, dataLeft, ui->WriteDataEdit->geometry().right() + 1 - dataLeft);
    overField(ui->LengthLabel, ui->WriteLenLabel);
}

void TIOForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        for (QPushButton* button : {ui->WriteButton, ui->ReadButton}) {
            if (button->isDefault() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

bool TIOForm::eventFilter(QObject* watched, QEvent* event) {
    // The line edit selects its text when tabbed into; this one keeps it unselected.
    if (watched == ui->ReadDataAsStringEdit && event->type() == QEvent::FocusIn) {
        QMetaObject::invokeMethod(ui->ReadDataAsStringEdit, &QLineEdit::deselect,
                                  Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel

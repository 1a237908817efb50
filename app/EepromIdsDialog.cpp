#include "EepromIdsDialog.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ErrorBox.h"
#include "ui_EepromIdsDialog.h"

namespace quorvel {

namespace {

// Eight digits at most, so that a value too wide for its field reaches the
// image's own range check.
uint32_t HexField(const QLineEdit& edit) {
    return edit.text().toUInt(nullptr, 16);
}

}  // namespace

TEepromIdsDialog::TEepromIdsDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEepromIdsDialog>()) {
    ui->setupUi(this);
    auto* hex = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{1,8}")), this);
    for (QLineEdit* edit : Fields()) {
        edit->setValidator(hex);
        connect(edit, &QLineEdit::textChanged, this, &TEepromIdsDialog::EnableOk);
    }
    connect(ui->ConfigEdit, &QLineEdit::textChanged, this, &TEepromIdsDialog::ShowConfigMeaning);
    connect(ui->ButtonBox, &QDialogButtonBox::accepted, this, &TEepromIdsDialog::accept);
    connect(ui->ButtonBox, &QDialogButtonBox::rejected, this, &TEepromIdsDialog::reject);
    EnableOk();
    ShowConfigMeaning();
}

TEepromIdsDialog::~TEepromIdsDialog() = default;

EepromHeader TEepromIdsDialog::Header() const {
    return {HexField(*ui->VidEdit), HexField(*ui->PidEdit), HexField(*ui->DidEdit),
            HexField(*ui->ConfigEdit)};
}

// The boxes do not wait, so that the fields can be put right at once.
void TEepromIdsDialog::accept() {
    const EepromHeader header = Header();
    ByteString image;
    try {
        image = C0Image(header);
    } catch (const EepromImageError& error) {
        OpenErrorBox(this, QString::fromUtf8(error.what()));
        return;
    }
    const std::string hazard = ConfigHazard(EepromKind::C0, static_cast<uint8_t>(header.config));
    if (hazard.empty()) {
        Accept(std::move(image));
        return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Warning, windowTitle(),
        QString::fromStdString(hazard) + QStringLiteral("\n\nWrite this config byte all the same?"),
        QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("ConfigHazardBox"));
    box->button(QMessageBox::Ok)->setText(QStringLiteral("Write Anyway"));
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Declined, the dialog stays open with the fields as typed.
    connect(box->button(QMessageBox::Ok), &QAbstractButton::clicked, this,
            [this, image = std::move(image)] { Accept(image); });
    box->open();
}

void TEepromIdsDialog::Accept(ByteString image) {
    image_ = std::move(image);
    QDialog::accept();
}

void TEepromIdsDialog::ShowConfigMeaning() {
    if (!ui->ConfigEdit->hasAcceptableInput()) {
        ui->ConfigMeaningLabel->clear();
        return;
    }
    const uint32_t config = HexField(*ui->ConfigEdit);
    if (config > 0xFF) {
        ui->ConfigMeaningLabel->setText(QStringLiteral("A config byte is at most FF."));
        return;
    }
    const std::vector<std::string> meanings = ConfigBitMeanings(static_cast<uint8_t>(config));
    if (meanings.empty()) {
        ui->ConfigMeaningLabel->setText(
            QStringLiteral("No bits set: the I2C bus runs at 100 kHz and the board comes up on "
                           "the bus."));
        return;
    }
    QStringList lines;
    for (const std::string& meaning : meanings) {
        lines << QString::fromStdString(meaning);
    }
    ui->ConfigMeaningLabel->setText(lines.join(QLatin1Char('\n')));
}

std::array<QLineEdit*, 4> TEepromIdsDialog::Fields() const {
    return {ui->VidEdit, ui->PidEdit, ui->DidEdit, ui->ConfigEdit};
}

void TEepromIdsDialog::EnableOk() {
    const std::array<QLineEdit*, 4> fields = Fields();
    ui->ButtonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(std::ranges::all_of(
            fields, [](const QLineEdit* edit) { return edit->hasAcceptableInput(); }));
}

}  // namespace quorvel

#include "EepromIdsDialog.h"

#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>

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
    connect(ui->ButtonBox, &QDialogButtonBox::accepted, this, &TEepromIdsDialog::accept);
    connect(ui->ButtonBox, &QDialogButtonBox::rejected, this, &TEepromIdsDialog::reject);
    EnableOk();
}

TEepromIdsDialog::~TEepromIdsDialog() = default;

EepromHeader TEepromIdsDialog::Header() const {
    return {HexField(*ui->VidEdit), HexField(*ui->PidEdit), HexField(*ui->DidEdit),
            HexField(*ui->ConfigEdit)};
}

// The box does not wait, so that the fields can be put right at once.
void TEepromIdsDialog::accept() {
    try {
        image_ = C0Image(Header());
    } catch (const EepromImageError& error) {
        OpenErrorBox(this, QString::fromUtf8(error.what()));
        return;
    }
    QDialog::accept();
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

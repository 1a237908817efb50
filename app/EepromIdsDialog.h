#pragma once

#include <QDialog>

#include <array>
#include <memory>

#include "EepromImage.h"

class QLineEdit;

namespace Ui {
class TEepromIdsDialog;
}

namespace quorvel {

// Asks for the IDs of a C0 image: VID, PID, DID and the config byte in hex.
// OK stays greyed until every field holds hex digits; a value out of range is
// told in an error box over the dialog, which stays open. Under the config byte
// a line per bit set says what it does; a byte that would keep the board off
// the bus or sets reserved bits is written only when the user confirms it. The
// fields keep their text from one run to the next.
class TEepromIdsDialog : public QDialog {
    Q_OBJECT

public:
    explicit TEepromIdsDialog(QWidget* parent);
    ~TEepromIdsDialog() override;

    // The image of the IDs last accepted.
    const ByteString& Image() const { return image_; }
    // The IDs as typed.
    EepromHeader Header() const;

    void accept() override;

private:
    std::array<QLineEdit*, 4> Fields() const;
    void EnableOk();
    void ShowConfigMeaning();
    void Accept(ByteString image);

    std::unique_ptr<Ui::TEepromIdsDialog> ui;
    ByteString image_;
};

}  // namespace quorvel

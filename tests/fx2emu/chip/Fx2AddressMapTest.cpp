#include <gtest/gtest.h>

#include "Cpu8051Registers.h"
#include "Fx2AddressMap.h"

// The owners of XDATA and the SFRs: the narrower row wins, whatever the order.
namespace fx2 {
namespace {

struct Owner {
    uint16_t address;
    XdataPart part;
};

TEST(AddressMap, EachXdataAddressHasTheNarrowestRowsOwner) {
    for (const Owner& o : {
             Owner{0x0000, XdataPart::CodeRam},      Owner{0x3FFF, XdataPart::CodeRam},
             Owner{0x4000, XdataPart::None},         Owner{0xDFFF, XdataPart::None},
             Owner{0xE000, XdataPart::ScratchRam},   Owner{0xE1FF, XdataPart::ScratchRam},
             Owner{0xE200, XdataPart::None},         Owner{0xE3FF, XdataPart::None},
             Owner{0xE400, XdataPart::UsbRegisters}, Owner{0xE5FF, XdataPart::UsbRegisters},
             Owner{0xE600, XdataPart::Cpucs},        Owner{0xE601, XdataPart::UsbRegisters},
             Owner{0xE677, XdataPart::UsbRegisters}, Owner{0xE678, XdataPart::I2c},
             Owner{0xE67A, XdataPart::I2c},          Owner{0xE67B, XdataPart::UsbRegisters},
             Owner{0xE7FF, XdataPart::UsbRegisters}, Owner{0xE800, XdataPart::None},
             Owner{0xFFFF, XdataPart::None},
         }) {
        EXPECT_EQ(XdataOwner(o.address), o.part) << std::hex << o.address;
    }
}

TEST(AddressMap, NoChipSfrIsOneTheCoreAnswersItself) {
    for (const SfrRow& row : kSfrMap) {
        EXPECT_FALSE(CoreSfrs()[row.address - 0x80u].owned) << std::hex << unsigned{row.address};
        EXPECT_EQ(kSfrOwners[row.address - 0x80u].part, row.part);
    }
}

}  // namespace
}  // namespace fx2

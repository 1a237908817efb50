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
             Owner{0xE67A, XdataPart::I2c},          Owner{0xE67B, XdataPart::Autopointers},
             Owner{0xE67C, XdataPart::Autopointers}, Owner{0xE67D, XdataPart::UsbRegisters},
             Owner{0xE604, XdataPart::Endpoints},    Owner{0xE605, XdataPart::UsbRegisters},
             Owner{0xE60A, XdataPart::UsbRegisters}, Owner{0xE60B, XdataPart::Endpoints},
             Owner{0xE610, XdataPart::Endpoints},    Owner{0xE61B, XdataPart::Endpoints},
             Owner{0xE61C, XdataPart::UsbRegisters}, Owner{0xE648, XdataPart::UsbRegisters},
             Owner{0xE649, XdataPart::Endpoints},    Owner{0xE650, XdataPart::Endpoints},
             Owner{0xE657, XdataPart::Endpoints},    Owner{0xE658, XdataPart::UsbRegisters},
             Owner{0xE666, XdataPart::UsbRegisters}, Owner{0xE667, XdataPart::Endpoints},
             Owner{0xE668, XdataPart::UsbRegisters}, Owner{0xE68B, XdataPart::UsbRegisters},
             Owner{0xE68D, XdataPart::Endpoints},    Owner{0xE69D, XdataPart::Endpoints},
             Owner{0xE6A0, XdataPart::UsbRegisters}, Owner{0xE6A1, XdataPart::Endpoints},
             Owner{0xE6AA, XdataPart::Endpoints},    Owner{0xE6AB, XdataPart::UsbRegisters},
             Owner{0xE77F, XdataPart::UsbRegisters}, Owner{0xE780, XdataPart::Endpoints},
             Owner{0xE7FF, XdataPart::Endpoints},    Owner{0xE800, XdataPart::None},
             Owner{0xEFFF, XdataPart::None},         Owner{0xF000, XdataPart::Endpoints},
             Owner{0xFFFF, XdataPart::Endpoints},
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

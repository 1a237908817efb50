#include "PartialKelvorScript.h"

#include "Fx2Protocol.h"
#include "RecordingLibrary.h"

namespace {

using quorvel::test::DeviceCall;
using quorvel::test::Entry;
using quorvel::test::RecordingLibrary;

struct PartialBoards {
    PartialBoards() {
        lib.SetDevices(0x5);
        lib.SetProductId(0, 0x1000);
        lib.SetProductId(2, 0x1002);
        lib.Answer(
            [](const DeviceCall& call) {
                return call.entry == Entry::VendorWrite && call.request != fx2::REQ_RAM;
            },
            KELVOR_ERROR_GEN_FAILURE);
    }
    RecordingLibrary lib;
};

}  // namespace

const KelvorEntries* PartialKelvorEntries(void) {
    static const PartialBoards boards;
    return &boards.lib.entries();
}

#include "KELVOR.h"
#include "SimServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "SimBus.h"
#include "TempDirectory.h"

namespace {

using quorvel::TKelvorLibrary;

// Every entry called once with harmless arguments; their results in table order.
std::vector<uint32_t> CallAll(const KelvorEntries& lib) {
    uint32_t productId = 77;
    uint32_t count = 4;
    uint8_t buffer[4] = {};
    const uint8_t data[1] = {0};
    std::vector<uint32_t> results = {
        lib.GetDevices(),
        lib.QueryDeviceInfo(0, &productId, nullptr, nullptr, nullptr, nullptr),
        lib.KELVOR_CloseDevice(0),
        lib.ClearDevices(),
        lib.KELVOR_ReloadDeviceLinks(),
        lib.GenericVendorWrite(0, 0xA0, 0x0000, 0, 1, data),
        lib.GenericVendorRead(0, 0xA0, 0x0000, 0, &count, buffer),
    };
    results.push_back(productId);
    results.push_back(count);
    return results;
}

// The optional endpoint calls of a binding without them: 127, nothing done.
void ExpectNoEndpoints(const quorvel::TKelvorBinding& lib) {
    EXPECT_FALSE(lib.HasEndpoints());
    std::vector<uint8_t> buffer(4, 0xEE);
    size_t done = 9;
    EXPECT_EQ(lib.EndpointRead(0, 0x86, buffer, 100, &done), 127u);
    EXPECT_EQ(done, 0u);
    done = 9;
    EXPECT_EQ(lib.EndpointWrite(0, 0x02, buffer, 100, &done), 127u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(lib.SelectInterface(0, 0, 1), 127u);
    EXPECT_EQ(lib.ReadDescriptor(0, 1, 0, 0, buffer, &done), 127u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(lib.LastErrorText(), "");
}

TEST(KelvorBinding, WithoutTheLibraryEveryCallSays126) {
    const TKelvorLibrary library("libkelvor-that-is-not-there.so");
    EXPECT_FALSE(library.Loaded());
    EXPECT_FALSE(library.HasChangeFeed());
    EXPECT_EQ(library.MissingText().rfind("Device library libkelvor-that-is-not-there.so", 0), 0u)
        << library.MissingText();
    EXPECT_NE(library.MissingText().find("cannot open shared object file"), std::string::npos)
        << library.MissingText();
    // GetDevices, six entries, then the product ID and byte count they left.
    EXPECT_EQ(CallAll(library.Entries()),
              (std::vector<uint32_t>{0, 126, 126, 126, 126, 126, 126, 0, 0}));
    EXPECT_EQ(library.ChangeFeed().GetChangeFeed(), -1);
    EXPECT_EQ(library.ChangeFeed().ReadChangeFeed(), 0u);
    ExpectNoEndpoints(library.Binding());
}

TEST(KelvorBinding, EntriesTheLibraryLacksSay127AndAreNamed) {
    const TKelvorLibrary library(KELVOR_PARTIAL_LIBRARY);
    ASSERT_TRUE(library.Loaded()) << library.MissingText();
    EXPECT_EQ(library.LoadedFrom(), KELVOR_PARTIAL_LIBRARY);
    EXPECT_EQ(library.MissingEntries(),
              (std::vector<std::string>{"KELVOR_CloseDevice", "ClearDevices",
                                        "KELVOR_ReloadDeviceLinks", "GenericVendorRead"}));
    EXPECT_EQ(library.MissingText(), std::string("Device library ") + KELVOR_PARTIAL_LIBRARY +
                                         " lacks the entries KELVOR_CloseDevice, ClearDevices, "
                                         "KELVOR_ReloadDeviceLinks, GenericVendorRead");
    EXPECT_EQ(CallAll(library.Entries()),
              (std::vector<uint32_t>{0x5, 0, 127, 127, 127, 0, 127, 0x1000, 0}));
    EXPECT_FALSE(library.HasChangeFeed());
    EXPECT_EQ(library.ChangeFeed().GetChangeFeed(), -1);
    // One endpoint entry of five: the binding offers none, so nothing reaches it.
    EXPECT_EQ(library.EndpointEntries().KELVOR_EndpointRead, nullptr);
    EXPECT_FALSE(library.Binding().HasEndpoints());
}

TEST(KelvorBinding, FileThatIsNotALibraryIsReported) {
    const TKelvorLibrary library(QUORVEL_DEMO_HEX);
    EXPECT_FALSE(library.Loaded());
    EXPECT_NE(library.MissingText().find("demo.hex"), std::string::npos);
    EXPECT_EQ(library.Entries().GenericVendorWrite(0, 0xA0, 0, 0, 0, nullptr), 126u);
}

TEST(KelvorBinding, BareNamesAreLookedForNextToTheProgramFirst) {
    const std::vector<std::string> candidates =
        quorvel::DeviceLibraryCandidates(quorvel::kSimulatedLibraryName);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], std::string(QUORVEL_BIN_DIR) + "/libkelvor-sim.so");
    EXPECT_EQ(candidates[1].substr(candidates[1].size() - 24), "quorvel/libkelvor-sim.so");
    EXPECT_EQ(candidates[2], "libkelvor-sim.so");
    EXPECT_EQ(quorvel::DeviceLibraryCandidates("./libx.so"), std::vector<std::string>{"./libx.so"});
}

TEST(KelvorBinding, ProgramOptionsChooseTheLibrary) {
    EXPECT_EQ(quorvel::ChooseDeviceLibrary("", false), "libkelvor.so");
    EXPECT_EQ(quorvel::ChooseDeviceLibrary("", true), "libkelvor-sim.so");
    EXPECT_EQ(quorvel::ChooseDeviceLibrary("/opt/libboard.so", false), "/opt/libboard.so");
    EXPECT_THROW(quorvel::ChooseDeviceLibrary("/opt/libboard.so", true), quorvel::Error);
}

// The simulated library, loaded by its bare name, on a bus of its own.
class SimulatedLibrary : public testing::Test {
protected:
    void SetUp() override {
        setenv("QUORVEL_SIM_BUS", bus_.c_str(), 1);
        library_ = std::make_unique<TKelvorLibrary>(quorvel::kSimulatedLibraryName);
        ASSERT_TRUE(library_->Loaded()) << library_->MissingText();
    }
    void TearDown() override { unsetenv("QUORVEL_SIM_BUS"); }

    unsigned PlugFromElsewhere(fx2::UsbIds ids) {
        std::unique_ptr<simbus::Bus> bus;
        unsigned index = 99;
        EXPECT_EQ(simbus::Bus::Open(bus_, simbus::NewBus::Empty, &bus), 0u);
        EXPECT_EQ(bus->Plug(ids, &index), 0u);
        return index;
    }

    TempDirectory temp_;
    std::string bus_ = temp_ / "bus";
    ServerStop stop_{bus_};
    std::unique_ptr<TKelvorLibrary> library_;
};

TEST_F(SimulatedLibrary, HasEveryEntryAndStartsANewBusWithABareBoard) {
    EXPECT_EQ(library_->MissingText(), "");
    EXPECT_EQ(library_->LoadedFrom(), std::string(QUORVEL_BIN_DIR) + "/libkelvor-sim.so");
    const KelvorEntries& lib = library_->Entries();
    EXPECT_EQ(lib.GetDevices(), 1u);
    uint32_t productId = 0;
    EXPECT_EQ(lib.QueryDeviceInfo(0, &productId, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(productId, 0x8613u);
}

TEST_F(SimulatedLibrary, HasNoEndpointEntriesYetSoTheBindingOffersNone) {
    const KelvorEndpointEntries& e = library_->EndpointEntries();
    EXPECT_EQ(e.KELVOR_EndpointWrite, nullptr);
    EXPECT_EQ(e.KELVOR_GetLastErrorText, nullptr);
    ExpectNoEndpoints(library_->Binding());
}

TEST_F(SimulatedLibrary, KeepsItsDeviceListUntilClearDevices) {
    const KelvorEntries& lib = library_->Entries();
    ASSERT_EQ(lib.GetDevices(), 1u);
    EXPECT_EQ(PlugFromElsewhere({0x04B4, 0x1004}), 1u);
    EXPECT_EQ(lib.GetDevices(), 1u);
    EXPECT_EQ(lib.ClearDevices(), 0u);
    EXPECT_EQ(lib.GetDevices(), 3u);
}

TEST_F(SimulatedLibrary, VendorRequestsReachTheBoard) {
    const KelvorEntries& lib = library_->Entries();
    const uint8_t data[3] = {0xDE, 0xAD, 0x01};
    ASSERT_EQ(lib.GenericVendorWrite(0, 0xA0, 0x1000, 0, 3, data), 0u);
    uint8_t buffer[8] = {};
    uint32_t count = 3;
    ASSERT_EQ(lib.GenericVendorRead(0, 0xA0, 0x1000, 0, &count, buffer), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), std::vector<uint8_t>(data, data + 3));
    EXPECT_EQ(lib.KELVOR_CloseDevice(0), 0u);
    EXPECT_EQ(lib.KELVOR_ReloadDeviceLinks(), 0u);
}

TEST_F(SimulatedLibrary, RejectsRequestsThatCannotBeSent) {
    const KelvorEntries& lib = library_->Entries();
    uint8_t buffer[4] = {};
    uint32_t count = 4;
    struct Case {
        const char* name;
        uint32_t result;
        uint32_t expected;
    };
    const Case cases[] = {
        {"index past the mask", lib.GenericVendorWrite(32, 0xA0, 0, 0, 0, buffer), 87},
        {"request wider than a byte", lib.GenericVendorWrite(0, 0x1A0, 0, 0, 0, buffer), 87},
        {"value wider than 16 bits", lib.GenericVendorRead(0, 0xA0, 0x10000, 0, &count, buffer),
         87},
        {"data missing", lib.GenericVendorWrite(0, 0xA0, 0, 0, 4, nullptr), 87},
        {"count missing", lib.GenericVendorRead(0, 0xA0, 0, 0, nullptr, buffer), 87},
        {"no board there", lib.GenericVendorWrite(7, 0xA0, 0, 0, 1, buffer), 1167},
        {"stalled request", lib.GenericVendorWrite(0, 0x40, 0, 0, 1, buffer), 31},
        {"product ID of nobody", lib.QueryDeviceInfo(3, &count, nullptr, nullptr, nullptr, nullptr),
         1167},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.name;
    }
}

TEST_F(SimulatedLibrary, ChangeFeedWakesForABoardFromAnotherProgram) {
    ASSERT_TRUE(library_->HasChangeFeed());
    const int fd = library_->ChangeFeed().GetChangeFeed();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(library_->ChangeFeed().GetChangeFeed(), fd) << "one feed per bus";
    PlugFromElsewhere({});
    uint32_t changes = 0;
    for (int wakeups = 0; wakeups < 20 && changes == 0; ++wakeups) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        changes = library_->ChangeFeed().ReadChangeFeed();
    }
    EXPECT_EQ(changes, uint32_t{KELVOR_CHANGE_ARRIVAL});
}

}  // namespace

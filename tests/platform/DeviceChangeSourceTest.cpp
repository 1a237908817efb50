// The udev source of device-change events, against umockdev's emulated udev.
#include <gtest/gtest.h>
#include <poll.h>
#include <umockdev.h>

#include <optional>
#include <string>

#include "DeviceChangeSource.h"

namespace {

using quorvel::DeviceChangeCode;
using quorvel::DeviceChangeSource;

// The next event, waiting for it up to a deadline.
std::optional<DeviceChangeCode> NextEvent(DeviceChangeSource& source) {
    pollfd ready{source.Descriptor(), POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) {
        return std::nullopt;
    }
    return source.ReadEvent();
}

struct Case {
    std::string name;
    std::string action;
    DeviceChangeCode expected;
};

class DeviceChangeSourceTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
        board_ = umockdev_testbed_add_device(testbed_, "usb", "1-1", nullptr, "idVendor", "04b4",
                                             "idProduct", "8613", nullptr, "DEVTYPE", "usb_device",
                                             nullptr);
        disk_ = umockdev_testbed_add_device(testbed_, "block", "sdz", nullptr, "size", "8", nullptr,
                                            "DEVTYPE", "disk", nullptr);
        ASSERT_NE(board_, nullptr);
        ASSERT_NE(disk_, nullptr);
    }
    void TearDown() override {
        g_free(board_);
        g_free(disk_);
        g_object_unref(testbed_);
    }

    UMockdevTestbed* testbed_ = nullptr;
    gchar* board_ = nullptr;
    gchar* disk_ = nullptr;
};

TEST_P(DeviceChangeSourceTest, ReportsUsbEventsOnly) {
    DeviceChangeSource source;
    ASSERT_TRUE(source.IsOpen()) << source.FailureText();
    // The disk's event is filtered out, so the board's event comes first.
    umockdev_testbed_uevent(testbed_, disk_, GetParam().action.c_str());
    umockdev_testbed_uevent(testbed_, board_, GetParam().action.c_str());
    EXPECT_EQ(NextEvent(source), GetParam().expected);
    EXPECT_EQ(source.ReadEvent(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, DeviceChangeSourceTest,
    ::testing::Values(Case{"Add", "add", quorvel::DBT_DEVICEARRIVAL},
                      Case{"Remove", "remove", quorvel::DBT_DEVICEREMOVECOMPLETE},
                      Case{"Bind", "bind", quorvel::DBT_DEVNODES_CHANGED},
                      Case{"Change", "change", quorvel::DBT_DEVNODES_CHANGED}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

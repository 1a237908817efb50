// The emulated board's URB queues as a streaming client drives them: several
// asynchronous libusb transfers in flight on one endpoint, resubmitted from
// their callbacks, and cancelled at the end.
#include <kelvor.h>
#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "EmulatedBusFixture.h"
#include "FirmwareDownload.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kBulkIn = 0x86;
constexpr int kInFlight = 4;
constexpr int kTransfer = 1024;

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    return bytes;
}

// A client's own libusb session on the board, with interface 0 claimed.
class UrbQueueTest : public EmulatedBusFixture {
protected:
    void SetUp() override {
        EmulatedBusFixture::SetUp();
        board_ = &testbed_.Plug(1);
        LoadLibrary();
        ASSERT_EQ(quorvel::UploadFirmwareFile(Lib(), 0, QUORVEL_ENDPOINT_FIRMWARE), 0u);
        ASSERT_TRUE(testbed_.Renumerate(*board_));
        ASSERT_EQ(libusb_init(&context_), 0);
        handle_ = libusb_open_device_with_vid_pid(context_, 0x0925, 0x3882);
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }
    void TearDown() override {
        for (libusb_transfer* t : transfers_) {
            libusb_free_transfer(t);
        }
        if (handle_) {
            libusb_close(handle_);
        }
        if (context_) {
            libusb_exit(context_);
        }
        EmulatedBusFixture::TearDown();
    }

    struct Stream {
        std::vector<uint8_t> bytes;  // what completed, in completion order
        std::vector<int> statuses;
        int submitted = 0;
        int total = 0;  // transfers to make; resubmitted until then
        int ended = 0;
    };
    static void LIBUSB_CALL Done(libusb_transfer* t) {
        auto* s = static_cast<Stream*>(t->user_data);
        s->statuses.push_back(t->status);
        s->bytes.insert(s->bytes.end(), t->buffer, t->buffer + t->actual_length);
        ++s->ended;
        if (t->status == LIBUSB_TRANSFER_COMPLETED && s->submitted < s->total &&
            libusb_submit_transfer(t) == 0) {
            ++s->submitted;
        }
    }
    // kInFlight transfers of kTransfer bytes on the endpoint, for `total` in all.
    void Start(Stream* stream, uint8_t endpoint, int total, std::vector<uint8_t>* out = nullptr) {
        stream->total = total;
        buffers_.resize(kInFlight);
        for (int i = 0; i < kInFlight; ++i) {
            buffers_[i].assign(kTransfer, 0);
            if (out) {
                std::copy(out->begin() + i * kTransfer, out->begin() + (i + 1) * kTransfer,
                          buffers_[i].begin());
            }
            libusb_transfer* t = libusb_alloc_transfer(0);
            libusb_fill_bulk_transfer(t, handle_, endpoint, buffers_[i].data(), kTransfer, Done,
                                      stream, 10000);
            transfers_.push_back(t);
            ASSERT_EQ(libusb_submit_transfer(t), 0);
            ++stream->submitted;
        }
    }
    void RunUntil(const Stream& stream, int ended) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (stream.ended < ended && std::chrono::steady_clock::now() < deadline) {
            timeval tick{0, 10000};
            libusb_handle_events_timeout_completed(context_, &tick, nullptr);
        }
    }

    usbtest::EmulatedFx2* board_ = nullptr;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    std::vector<libusb_transfer*> transfers_;
    std::vector<std::vector<uint8_t>> buffers_;
};

TEST_F(UrbQueueTest, InTransfersInFlightFillInTheOrderTheyWereSubmitted) {
    constexpr int kTotal = 16;
    Stream stream;
    Start(&stream, kBulkIn, kTotal);
    ASSERT_TRUE(board_->WaitForPending(kBulkIn, kInFlight, 10s));
    const std::vector<uint8_t> sent = Pattern(kTotal * kTransfer);
    board_->SendIn(kBulkIn, sent);
    RunUntil(stream, kTotal);
    EXPECT_EQ(stream.statuses, std::vector<int>(kTotal, LIBUSB_TRANSFER_COMPLETED));
    EXPECT_EQ(stream.bytes, sent);
}

TEST_F(UrbQueueTest, OutTransfersInFlightWaitWhileTheEndpointNaksAndArriveInOrder) {
    board_->LimitOut(kBulkOut, 0);
    Stream stream;
    std::vector<uint8_t> sent = Pattern(kInFlight * kTransfer);
    Start(&stream, kBulkOut, kInFlight, &sent);
    ASSERT_TRUE(board_->WaitForPending(kBulkOut, kInFlight, 10s));
    EXPECT_EQ(stream.ended, 0);
    board_->LimitOut(kBulkOut, SIZE_MAX);
    RunUntil(stream, kInFlight);
    EXPECT_EQ(stream.statuses, std::vector<int>(kInFlight, LIBUSB_TRANSFER_COMPLETED));
    EXPECT_EQ(board_->ReceivedOut(kBulkOut), sent);
}

TEST_F(UrbQueueTest, CancelledTransfersEndCancelledWithWhatTheyHad) {
    Stream stream;
    Start(&stream, kBulkIn, kInFlight);
    ASSERT_TRUE(board_->WaitForPending(kBulkIn, kInFlight, 10s));
    // One whole packet for the first transfer, which then waits for more.
    board_->SendIn(kBulkIn, Pattern(512));
    for (libusb_transfer* t : transfers_) {
        EXPECT_EQ(libusb_cancel_transfer(t), 0);
    }
    RunUntil(stream, kInFlight);
    EXPECT_EQ(stream.statuses, std::vector<int>(kInFlight, LIBUSB_TRANSFER_CANCELLED));
    EXPECT_EQ(stream.bytes, Pattern(512));
}

}  // namespace

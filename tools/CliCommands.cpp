#include "CliCommands.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "Errors.h"
#include "RamWrites.h"
#include "Utils.h"

namespace quorvel {

namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(20);

// "13: The data is not valid." as the vendor request window shows a code, and
// the reason after it on the same line.
void ReportCode(std::ostream& err, uint32_t code, const std::string& reason = {}) {
    err << code << ": " << TrimBlanks(SystemErrorText(code)) << (reason.empty() ? "" : " ")
        << reason << '\n';
}

// Raises Error when the request is outside the library's limits.
void CheckLimits(const VendorSetup& setup, size_t length) {
    if (const std::string problem = VendorSetupProblem(setup, length); !problem.empty()) {
        throw Error(problem);
    }
}

// A bus the library cannot use gives its code; one without the entry has
// nothing to refresh.
uint32_t RefreshBus(const TKelvorBinding& lib) {
    const uint32_t reload = lib.ReloadDeviceLinks();
    return reload == KELVOR_ERROR_PROC_NOT_FOUND ? 0 : reload;
}

// The given device, else the lowest present index, into *target; else the code
// that says why there is none.
uint32_t PickDevice(const TKelvorBinding& lib, std::optional<uint32_t> device, uint32_t* target) {
    if (device) {
        *target = *device;
        return 0;
    }
    if (const uint32_t code = RefreshBus(lib); code != 0) {
        return code;
    }
    const std::optional<uint32_t> lowest = lib.LowestDevice();
    *target = lowest.value_or(0);
    return lowest ? 0 : KELVOR_ERROR_DEVICE_NOT_CONNECTED;
}

// Waits until the device has left the bus and come back, or shows another
// product ID, or the time is up.
void WatchForReturn(const TKelvorBinding& lib, uint32_t device,
                    std::optional<uint32_t> productBefore, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    bool left = false;
    while (std::chrono::steady_clock::now() < deadline) {
        lib.ClearDevices();
        const bool present = (lib.Devices() & (1u << device)) != 0;
        if (!present) {
            left = true;
        } else if (left || lib.ProductId(device) != productBefore) {
            return;
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
}

}  // namespace

VendorWriteRequest ReadWriteArguments(const std::string& request, const std::string& value,
                                      const std::string& index,
                                      const std::vector<std::string>& data) {
    std::string joined;
    for (const std::string& token : data) {
        joined += (joined.empty() ? "" : " ") + token;
    }
    VendorWriteRequest write = ReadVendorWrite(joined, request, value, index);
    CheckLimits(write.setup, write.data.size());
    return write;
}

VendorReadRequest ReadReadArguments(const std::string& request, const std::string& value,
                                    const std::string& index, const std::string& count) {
    VendorReadRequest read = ReadVendorRead(count, request, value, index);
    CheckLimits(read.setup, read.count);
    return read;
}

int ReportUploadFailure(const UploadOutcome& outcome, const std::string& file, std::ostream& out,
                        std::ostream& err) {
    out << "Upload Failure\n";
    ReportCode(err, outcome.code, outcome.fileError);
    if (outcome.hexProblem) {
        // file:line: reason, as compilers name a bad line.
        const HexProblem& problem = *outcome.hexProblem;
        err << file << ":" << (problem.line > 0 ? std::to_string(problem.line) + ":" : "") << " "
            << problem.reason << '\n';
    } else if (outcome.mismatch) {
        err << UploadReason(outcome) << '\n';
    }
    return kExitDeviceFailure;
}

int ListCommand(const TKelvorBinding& lib, std::ostream& out, std::ostream& err) {
    if (const uint32_t code = RefreshBus(lib); code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    const uint32_t mask = lib.Devices();
    for (uint32_t i = 0; i < kMaxDevices; ++i) {
        if ((mask & (1u << i)) != 0) {
            const std::optional<uint32_t> productId = lib.ProductId(i);
            out << i << ": PID=" << (productId ? Hex(*productId, 4) : std::string("????")) << '\n';
        }
    }
    return kExitSuccess;
}

int UploadCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file,
                  std::vector<FirmwareRecord> records, const UploadOptions& options,
                  std::ostream& out, std::ostream& err) {
    uint32_t target = 0;
    if (const uint32_t code = PickDevice(lib, device, &target); code != 0) {
        return ReportUploadFailure({code, {}, {}, {}}, file, out, err);
    }
    const std::optional<uint32_t> productBefore =
        waitSeconds ? lib.ProductId(target) : std::nullopt;
    const UploadOutcome outcome = SendFirmwareImage(lib, target, std::move(records), options);
    if (outcome.code != 0) {
        return ReportUploadFailure(outcome, file, out, err);
    }
    out << "Upload Success\n";
    if (waitSeconds) {
        WatchForReturn(lib, target, productBefore, *waitSeconds);
        lib.ClearDevices();
        ListCommand(lib, out, err);
    }
    return kExitSuccess;
}

int WriteCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                 const VendorWriteRequest& write, std::ostream& err) {
    uint32_t target = 0;
    if (const uint32_t code = PickDevice(lib, device, &target); code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    const uint32_t code = lib.SingleVendorWrite(target, write.setup, AsBytes(write.data));
    if (code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    return kExitSuccess;
}

int ReadCommand(const TKelvorBinding& lib, std::optional<uint32_t> device,
                const VendorReadRequest& read, std::ostream& out, std::ostream& err) {
    uint32_t target = 0;
    if (const uint32_t code = PickDevice(lib, device, &target); code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    ByteString buffer(read.count, '\0');
    size_t received = 0;
    const uint32_t code = lib.SingleVendorRead(
        target, read.setup, {reinterpret_cast<uint8_t*>(buffer.data()), buffer.size()}, &received);
    if (code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    buffer.resize(received);
    out << TrimBlanks(BytesToHexDump(buffer)) << '\n';
    return kExitSuccess;
}

}  // namespace quorvel

#include "CliCommands.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "CheckedUpload.h"
#include "Errors.h"
#include "FirmwareDownload.h"
#include "Utils.h"

namespace quorvel {

namespace {

constexpr uint32_t kMaxTransfer = 0xFFFF;
constexpr auto kWatchInterval = std::chrono::milliseconds(20);

// "13: The data is invalid." as the vendor request window shows a code.
void ReportCode(std::ostream& err, uint32_t code, const std::string& reason = {}) {
    err << code << ": " << TrimBlanks(SystemErrorText(code)) << (reason.empty() ? "" : " ")
        << reason << '\n';
}

// Why the file cannot be read; empty when it reads.
std::string UnreadableReason(const std::string& file) {
    try {
        ReadWholeFile(file);
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

// The given device, else the lowest present index.
std::optional<uint32_t> PickDevice(const KelvorEntries& lib, std::optional<uint32_t> device) {
    if (device) {
        return device;
    }
    const uint32_t mask = lib.GetDevices();
    for (uint32_t i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            return i;
        }
    }
    return std::nullopt;
}

uint32_t ReadHexField(const std::string& text) {
    return static_cast<uint32_t>(StrToInt("$" + text));
}

// A vendor request's setup fields as typed in hex, read index first as the
// vendor request window reads them; raises on a field that does not parse.
struct RequestFields {
    uint32_t request = 0;
    uint32_t value = 0;
    uint32_t index = 0;
};
RequestFields ReadRequestFields(const std::string& request, const std::string& value,
                                const std::string& index) {
    RequestFields fields;
    fields.index = ReadHexField(index);
    fields.value = ReadHexField(value);
    fields.request = ReadHexField(request);
    return fields;
}

uint32_t ProductId(const KelvorEntries& lib, uint32_t device) {
    uint32_t productId = 0;
    lib.QueryDeviceInfo(device, &productId, nullptr, nullptr, nullptr, nullptr);
    return productId;
}

// Waits until the device has left the bus and come back, or shows another
// product ID, or the time is up.
void WatchForReturn(const KelvorEntries& lib, uint32_t device, uint32_t productBefore,
                    double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    bool left = false;
    while (std::chrono::steady_clock::now() < deadline) {
        lib.ClearDevices();
        const bool present = (lib.GetDevices() & (1u << device)) != 0;
        if (!present) {
            left = true;
        } else if (left || ProductId(lib, device) != productBefore) {
            return;
        }
        std::this_thread::sleep_for(kWatchInterval);
    }
}

// Why the file was rejected, when the download says it was.
void ReportHexProblem(const std::string& file, std::ostream& err) {
    try {
        std::vector<FirmwareRecord> records;
        HexProblem problem;
        if (!ConvertHexImage(ReadWholeFile(file), records, &problem)) {
            err << file << ":" << (problem.line > 0 ? std::to_string(problem.line) + ":" : "")
                << " " << problem.reason << '\n';
        }
    } catch (const Error&) {
        // The code line already says the file could not be read.
    }
}

// "Verify: first difference at 0023: wrote 33, read CC".
void ReportMismatch(std::ostream& err, const VerifyMismatch& mismatch) {
    err << "Verify: first difference at " << Hex(mismatch.address, 4) << ": wrote "
        << Hex(mismatch.expected, 2) << ", read "
        << (mismatch.actual ? Hex(*mismatch.actual, 2) : std::string("nothing")) << '\n';
}

}  // namespace

int ListCommand(const KelvorEntries& lib, std::ostream& out, std::ostream& err) {
    // A bus the library cannot use shows here; a library without the entry has
    // nothing to refresh.
    const uint32_t reload = lib.KELVOR_ReloadDeviceLinks();
    if (reload != 0 && reload != KELVOR_ERROR_PROC_NOT_FOUND) {
        ReportCode(err, reload);
        return kExitDeviceFailure;
    }
    const uint32_t mask = lib.GetDevices();
    for (uint32_t i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            out << i << ": PID=" << Hex(ProductId(lib, i), 4) << '\n';
        }
    }
    return kExitSuccess;
}

int UploadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file, std::ostream& out,
                  std::ostream& err) {
    return UploadCommand(lib, device, waitSeconds, file, out, err, UploadOptions{});
}

int UploadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                  std::optional<double> waitSeconds, const std::string& file, std::ostream& out,
                  std::ostream& err, const UploadOptions& options) {
    const std::optional<uint32_t> target = PickDevice(lib, device);
    if (!target) {
        out << "Upload Failure\n";
        ReportCode(err, KELVOR_ERROR_DEVICE_NOT_CONNECTED);
        return kExitDeviceFailure;
    }
    const uint32_t productBefore = waitSeconds ? ProductId(lib, *target) : 0;
    VerifyMismatch mismatch;
    const uint32_t code = options.merge || options.verify
                              ? UploadFirmwareFileChecked(lib, *target, file, options, &mismatch)
                              : UploadFirmwareFile(lib, *target, file);
    if (code != 0) {
        out << "Upload Failure\n";
        ReportCode(err, code,
                   code == KELVOR_ERROR_INTERNAL_ERROR ? UnreadableReason(file) : std::string());
        if (code == KELVOR_ERROR_INVALID_DATA) {
            ReportHexProblem(file, err);
        }
        if (code == KELVOR_ERROR_VERIFY_MISMATCH) {
            ReportMismatch(err, mismatch);
        }
        return kExitDeviceFailure;
    }
    out << "Upload Success\n";
    if (waitSeconds) {
        WatchForReturn(lib, *target, productBefore, *waitSeconds);
        lib.ClearDevices();
        ListCommand(lib, out, err);
    }
    return kExitSuccess;
}

int WriteCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                 const std::string& request, const std::string& value, const std::string& index,
                 const std::vector<std::string>& data, std::ostream& /*out*/, std::ostream& err) {
    ByteString bytes;
    RequestFields fields;
    try {
        std::string joined;
        for (const std::string& token : data) {
            joined += (joined.empty() ? "" : " ") + token;
        }
        bytes = ParseByteList(joined);
        fields = ReadRequestFields(request, value, index);
    } catch (const Error& e) {
        err << e.what() << '\n';
        return kExitUsage;
    }
    const std::optional<uint32_t> target = PickDevice(lib, device);
    if (!target) {
        ReportCode(err, KELVOR_ERROR_DEVICE_NOT_CONNECTED);
        return kExitDeviceFailure;
    }
    const uint32_t code = lib.GenericVendorWrite(*target, fields.request, fields.value,
                                                 fields.index, static_cast<uint32_t>(bytes.size()),
                                                 reinterpret_cast<const uint8_t*>(bytes.data()));
    if (code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    return kExitSuccess;
}

int ReadCommand(const KelvorEntries& lib, std::optional<uint32_t> device,
                const std::string& request, const std::string& value, const std::string& index,
                const std::string& count, std::ostream& out, std::ostream& err) {
    int32_t length = 0;
    RequestFields fields;
    try {
        length = StrToInt(count);
        fields = ReadRequestFields(request, value, index);
    } catch (const Error& e) {
        err << e.what() << '\n';
        return kExitUsage;
    }
    // One control transfer carries at most 65535 bytes.
    if (length < 0 || static_cast<uint32_t>(length) > kMaxTransfer) {
        err << "'" << count << "' is not a byte count from 0 to " << kMaxTransfer << '\n';
        return kExitUsage;
    }
    const std::optional<uint32_t> target = PickDevice(lib, device);
    if (!target) {
        ReportCode(err, KELVOR_ERROR_DEVICE_NOT_CONNECTED);
        return kExitDeviceFailure;
    }
    ByteString buffer(static_cast<size_t>(length), '\0');
    uint32_t received = static_cast<uint32_t>(length);
    const uint32_t code =
        lib.GenericVendorRead(*target, fields.request, fields.value, fields.index, &received,
                              reinterpret_cast<uint8_t*>(buffer.data()));
    if (code != 0) {
        ReportCode(err, code);
        return kExitDeviceFailure;
    }
    buffer.resize(std::min<size_t>(received, buffer.size()));
    out << TrimBlanks(BytesToHexDump(buffer)) << '\n';
    return kExitSuccess;
}

}  // namespace quorvel

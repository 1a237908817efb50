// The whole download, from a file to a device library that checks the request
// sequence: reset first, writes only into RAM, release last, then the close;
// no traffic at all for a rejected file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Fx2Protocol.h"

#include "FirmwareDownload.h"

namespace {

enum class Stage { Idle, InReset, Released, Closed };

Stage stage = Stage::Idle;
size_t calls = 0;

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

uint32_t Write(uint32_t, uint32_t request, uint32_t value, uint32_t index, uint32_t count,
               const uint8_t* data) {
    ++calls;
    Check(request == fx2::REQ_RAM && index == 0 && data != nullptr);
    if (value == fx2::REG_CPUCS) {
        Check(count == 1);
        if (data[0] == fx2::CPUCS_8051RES) {
            Check(stage == Stage::Idle);
            stage = Stage::InReset;
        } else {
            Check(data[0] == 0 && stage == Stage::InReset);
            stage = Stage::Released;
        }
    } else {
        Check(stage == Stage::InReset && fx2::InRam(value, count));
    }
    return 0;
}

uint32_t CloseDevice(uint32_t) {
    ++calls;
    Check(stage == Stage::Released);
    stage = Stage::Closed;
    return 0;
}

// In memory where possible: rewriting a file on disk makes the file system
// flush it at every close. Removed after every run, as a fuzzer may end with
// _Exit.
std::string ImagePath() {
    std::string name = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return name + "/quorvel-fuzz-upload-" + std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ImagePath();
    FILE* out = std::fopen(path.c_str(), "wb");
    Check(out != nullptr);
    Check(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);

    KelvorEntries lib{};
    lib.GenericVendorWrite = &Write;
    lib.KELVOR_CloseDevice = &CloseDevice;
    stage = Stage::Idle;
    calls = 0;
    const uint32_t rc = quorvel::UploadFirmwareFile(lib, 0, path);
    std::remove(path.c_str());
    if (rc == KELVOR_ERROR_INVALID_DATA) {
        Check(calls == 0);
    } else {
        Check(rc == 0 && stage == Stage::Closed);
    }
    return 0;
}

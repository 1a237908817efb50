// A byte list either raises a conversion error or gives bytes whose dump reads
// back as the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Errors.h"
#include "Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quorvel::ByteString bytes;
    try {
        bytes = quorvel::ParseByteList(text);
    } catch (const quorvel::ConvertError&) {
        return 0;
    }
    if (quorvel::ParseByteList(quorvel::BytesToHexDump(bytes)) != bytes) {
        __builtin_trap();
    }
    return 0;
}

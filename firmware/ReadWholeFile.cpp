#include "FirmwareDownload.h"
#include "ReadOnlyFile.h"

namespace quorvel {

namespace {

[[noreturn]] void ThrowFileError(const std::string& fileName, const char* what,
                                 const FileFailure& failure) {
    throw FileError(failure.code,
                    "Cannot " + std::string(what) + " \"" + fileName + "\": " + failure.reason);
}

const char* KindText(FileKind kind) {
    switch (kind) {
        case FileKind::Pipe:
            return "a pipe";
        case FileKind::CharacterDevice:
            return "a character device";
        case FileKind::Directory:
            return "a directory";
        case FileKind::Socket:
            return "a socket";
        case FileKind::Regular:
        case FileKind::Other:
            break;
    }
    return "not a regular file";
}

std::string TooLarge(const std::string& fileName) {
    return "\"" + fileName + "\" holds more than " + std::to_string(kMaxFirmwareFileBytes >> 20) +
           " MB, more than any firmware file";
}

}  // namespace

ByteString ReadWholeFile(const std::string& fileName) {
    ReadOnlyFile file;
    FileFailure failure;
    if (!file.Open(fileName, &failure)) {
        ThrowFileError(fileName, "open", failure);
    }
    FileKind kind = FileKind::Other;
    uint64_t sizeAtOpen = 0;
    if (!file.Examine(&kind, &sizeAtOpen, &failure)) {
        ThrowFileError(fileName, "examine", failure);
    }
    // Only a regular file can be read to its end without waiting on a writer.
    if (kind != FileKind::Regular) {
        throw FileError(KELVOR_ERROR_BAD_FILE_TYPE, "Cannot read \"" + fileName + "\": it is " +
                                                        KindText(kind) +
                                                        "; save the image to a file first");
    }
    if (sizeAtOpen > kMaxFirmwareFileBytes) {
        throw FileError(KELVOR_ERROR_FILE_TOO_LARGE, TooLarge(fileName));
    }
    if (!file.DenyWriters(&failure)) {
        ThrowFileError(fileName, "lock", failure);
    }

    ByteString content;
    content.reserve(static_cast<size_t>(sizeAtOpen));
    char chunk[16384];
    for (;;) {
        size_t n = 0;
        if (!file.Read(chunk, &n, &failure)) {
            ThrowFileError(fileName, "read", failure);
        }
        if (n == 0) {
            break;
        }
        // A file that grows while it is read stops at the limit too.
        if (content.size() + n > kMaxFirmwareFileBytes) {
            throw FileError(KELVOR_ERROR_FILE_TOO_LARGE, TooLarge(fileName));
        }
        content.append(chunk, n);
    }
    if (content.size() < sizeAtOpen) {
        throw FileError(KELVOR_ERROR_IO_DEVICE, "\"" + fileName + "\" ended after " +
                                                    std::to_string(content.size()) + " of its " +
                                                    std::to_string(sizeAtOpen) + " bytes");
    }
    return content;
}

}  // namespace quorvel

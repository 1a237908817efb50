#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorvel {

// What a path names, as far as reading it goes.
enum class FileKind { Regular, Directory, Pipe, CharacterDevice, Socket, Other };

// Why a call on a file failed: the system error code and the system's own words.
struct FileFailure {
    uint32_t code = 0;
    std::string reason;
};

// A file open for reading. Opening never waits (a pipe without a writer does not
// hold the caller up) and never makes a terminal the controlling one. A call that
// fails returns false and fills in *failure.
class ReadOnlyFile {
public:
    ReadOnlyFile();
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open(const std::string& path, FileFailure* failure);
    // What the open file is, and how many bytes it holds now.
    bool Examine(FileKind* kind, uint64_t* size, FileFailure* failure) const;
    // Keeps out writers that lock the file until it is closed, as a share mode
    // that denies writing does; fails at once (32) while such a writer has it.
    bool DenyWriters(FileFailure* failure);
    // The next bytes into buffer; *count is 0 at the end of the file.
    bool Read(std::span<char> buffer, size_t* count, FileFailure* failure);

private:
    // The system's handle of the open file.
    struct Handle;

    std::unique_ptr<Handle> handle_;
};

}  // namespace quorvel

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The files of the bus directory: read whole within a size limit, and replaced
// atomically. Results are the device library's codes; on failure *why names the
// file and the reason, in the system's words where it gave one.
namespace simbus {

// Reads the regular file at path, of at most limit bytes. A symbolic link is not
// followed, and a FIFO or device is refused without waiting on it (222, "PATH is
// not a regular file"); a larger file gives 223.
uint32_t ReadStateFile(const std::string& path, size_t limit, std::string* content,
                       std::string* why);

// What a replaced file survives. A rename alone leaves the old file or the new
// one whole when the writer is killed; flushing the file before it and the
// directory after it does so when the machine goes down too, for milliseconds
// per write on a disk.
enum class Durability { ProcessKill, PowerLoss };

// Replaces dir/name with content, so that readers never see half a file: a
// temporary file beside it is renamed over it. On failure the old file stays and
// the temporary is gone; only a failure to flush the directory after the rename
// is reported with the new file in place.
uint32_t WriteStateFile(const std::string& dir, const std::string& name, const std::string& content,
                        Durability durability, std::string* why);

// Removes the temporary files of writers that died before their rename: those
// named after a process that is gone, and older unnamed ones.
void RemoveStaleTemporaries(const std::string& dir);

}  // namespace simbus

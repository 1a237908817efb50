#include "ExecutableDirectory.h"

#include <filesystem>
#include <system_error>

namespace quorvel {

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

}  // namespace quorvel

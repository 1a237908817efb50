#pragma once

namespace quorvel {

// Exit statuses of the command-line tools.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDeviceFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace quorvel

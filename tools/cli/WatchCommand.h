#pragma once

#include "CliCommands.h"
#include "KELVOR.h"

namespace quorvel {

// quorvel-cli watch: the present boards, then one line per arrival and removal
// (index, port path, IDs) as udev and the library's change feed report them,
// until SIGINT or SIGTERM. Returns 0 then.
int WatchCommand(const TKelvorLibrary& library, const CliOutput& output);

// The loop behind it, until stopFd becomes readable.
int WatchBoards(const TKelvorLibrary& library, const CliOutput& output, int stopFd);

}  // namespace quorvel

#pragma once

#include "DeviceIdList.h"

namespace kelvor {

// The bare FX2 plus the entries of $XDG_CONFIG_HOME/kelvor/devices (or
// ~/.config/kelvor/devices) and of $KELVOR_DEVICES. Entries that do not parse are
// reported on stderr once per distinct text and skipped.
DeviceIdList LoadConfiguredIds();

}  // namespace kelvor

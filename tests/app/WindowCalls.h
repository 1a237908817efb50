#pragma once

#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

#include "KELVOR.h"
#include "RecordingLibrary.h"

// The main window's tests over a recording device library.
namespace windowtest {

// The calls as these tests name them: an entry's name with the device, a write
// to CPUCS as "CPUCS <device>", any other write as "Write <device> <request>".
QStringList Shown(const std::vector<quorvel::test::DeviceCall>& calls);
// The calls an upload to device makes, without the record writes.
QStringList UploadCalls(int device);
QStringList WithoutRecordWrites(const QStringList& calls);

// The boards GetDevices reports, and their product IDs.
void Plug(quorvel::test::RecordingLibrary& lib, uint32_t mask,
          const std::map<uint32_t, uint32_t>& productIds);

extern const quorvel::KelvorChangeFeed NoFeed;

}  // namespace windowtest

#pragma once

#include <QString>
#include <QStringList>

#include <kelvor.h>

#include <cstdint>
#include <map>
#include <set>

#include "KELVOR.h"

// A recording device library for the main window's tests: the boards it reports
// and every call it saw. The window calls it from its device worker, so the
// tests reach it only through these functions, which take its lock.
namespace windowtest {

struct FakeBoards {
    uint32_t mask = 0;
    std::map<uint32_t, uint32_t> productIds;
    std::set<uint32_t> unanswered;  // QueryDeviceInfo fails for these
    QStringList calls;
    uint32_t writeResult = 0;
};

// Starts over with these boards and no calls.
void Reset(FakeBoards boards);
void SetMask(uint32_t mask);
void SetWriteResult(uint32_t result);
void ForgetCalls();
QStringList Calls();

// The seven entries over the fake boards; CPUCS writes are recorded as such.
extern const KelvorEntries FakeLibrary;
extern const quorvel::KelvorChangeFeed NoFeed;

// The calls an upload to device makes, without the record writes.
QStringList UploadCalls(int device);
QStringList WithoutRecordWrites(const QStringList& calls);

}  // namespace windowtest

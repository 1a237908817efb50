#pragma once

#include <kelvor.h>

#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "KelvorBinding.h"

namespace quorvel {

// The device library the programs load, and the simulated one behind --simulate.
inline constexpr char kDeviceLibraryName[] = "libkelvor.so";
inline constexpr char kSimulatedLibraryName[] = "libkelvor-sim.so";

// The optional change feed of a device library. Without it GetChangeFeed
// returns -1 and ReadChangeFeed 0.
struct KelvorChangeFeed {
    KelvorGetChangeFeedFn GetChangeFeed;
    KelvorReadChangeFeedFn ReadChangeFeed;
};

// The device library of one program run: loaded by file name, its entries
// looked up by name, unloaded when the object goes. The program keeps one for
// its whole run, made before its windows.
class TKelvorLibrary {
public:
    // Loads fileName from the first of DeviceLibraryCandidates(fileName) that loads.
    explicit TKelvorLibrary(const std::string& fileName = kDeviceLibraryName);
    TKelvorLibrary(const TKelvorLibrary&) = delete;
    TKelvorLibrary& operator=(const TKelvorLibrary&) = delete;

    // The loaded mark.
    bool Loaded() const { return library_.IsOpen(); }
    // Always callable. An absent entry returns 126 when no library is loaded and
    // 127 when the library lacks it; GetDevices then returns 0 and the out
    // arguments get no product ID (0) and no bytes.
    const KelvorEntries& Entries() const { return entries_; }
    // The typed binding over these entries, for every caller.
    TKelvorBinding Binding() const { return TKelvorBinding(entries_, details_, endpoints_); }
    // The optional endpoint entries: all null unless the library has every one.
    const KelvorEndpointEntries& EndpointEntries() const { return endpoints_; }
    // Always callable, with the fallbacks above when the library has no feed.
    const KelvorChangeFeed& ChangeFeed() const { return changeFeed_; }
    bool HasChangeFeed() const { return hasChangeFeed_; }

    // One line naming the missing library (with the loader's reason) or the
    // missing entries; empty when the library and all seven entries are there.
    const std::string& MissingText() const { return missing_; }
    // The names of the seven entries the loaded library lacks.
    const std::vector<std::string>& MissingEntries() const { return missingEntries_; }
    // The path the library was loaded from (a bare name when the system found it).
    const std::string& LoadedFrom() const { return loadedFrom_; }

private:
    void BindEntries();
    void BindEndpointEntries();

    DynamicLibrary library_;
    KelvorEntries entries_{};
    KelvorChangeFeed changeFeed_{};
    bool hasChangeFeed_ = false;
    // Optional; null when the library lacks it.
    KelvorGetDeviceDetailsFn details_ = nullptr;
    KelvorEndpointEntries endpoints_{};
    std::string missing_;
    std::vector<std::string> missingEntries_;
    std::string loadedFrom_;
};

// Where a device library file is looked for, in order: a name with a '/' as
// given; otherwise the executable's directory, the program's installed library
// directory, then the bare name for the system's search.
std::vector<std::string> DeviceLibraryCandidates(const std::string& fileName);

// The file the programs' --device-library FILE / --simulate choice names:
// FILE, the simulated library, or the default one. Raises Error when both are given.
std::string ChooseDeviceLibrary(const std::string& deviceLibrary, bool simulate);

}  // namespace quorvel

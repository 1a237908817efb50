#include "KELVOR.h"

#include <filesystem>
#include <system_error>

#include "Errors.h"
#include "ExecutableDirectory.h"

namespace quorvel {

namespace {

// Stand-ins for absent entries: Code is 126 without a library, 127 without the entry.
template <uint32_t Code>
struct Fallback {
    static uint32_t GetDevices() { return 0; }
    static uint32_t QueryDeviceInfo(uint32_t, uint32_t* productId, void*, void*, void*, void*) {
        if (productId != nullptr) {
            *productId = 0;
        }
        return Code;
    }
    static uint32_t CloseDevice(uint32_t) { return Code; }
    static uint32_t ClearDevices() { return Code; }
    static uint32_t ReloadDeviceLinks() { return Code; }
    static uint32_t VendorWrite(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*) {
        return Code;
    }
    static uint32_t VendorRead(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* count, uint8_t*) {
        if (count != nullptr) {
            *count = 0;
        }
        return Code;
    }
    static int GetChangeFeed() { return -1; }
    static uint32_t ReadChangeFeed() { return 0; }

    static constexpr KelvorEntries kEntries{GetDevices,   QueryDeviceInfo,   CloseDevice,
                                            ClearDevices, ReloadDeviceLinks, VendorWrite,
                                            VendorRead};
    static constexpr KelvorChangeFeed kChangeFeed{GetChangeFeed, ReadChangeFeed};
};

using NoLibrary = Fallback<KELVOR_ERROR_MOD_NOT_FOUND>;
using NoEntry = Fallback<KELVOR_ERROR_PROC_NOT_FOUND>;

// Looks up name; keeps the fallback and records the name when the library lacks it.
template <typename Fn>
void Bind(const DynamicLibrary& library, const char* name, Fn& slot, Fn fallback,
          std::vector<std::string>* missing) {
    if (void* address = library.Symbol(name)) {
        slot = reinterpret_cast<Fn>(address);
        return;
    }
    slot = fallback;
    missing->push_back(name);
}

}  // namespace

std::vector<std::string> DeviceLibraryCandidates(const std::string& fileName) {
    if (fileName.find('/') != std::string::npos) {
        return {fileName};
    }
    std::vector<std::string> candidates;
    const std::string exeDir = ExecutableDirectory();
    if (!exeDir.empty()) {
        candidates.push_back(exeDir + "/" + fileName);
        candidates.push_back((std::filesystem::path(exeDir) / QUORVEL_INSTALL_LIBDIR / fileName)
                                 .lexically_normal()
                                 .string());
    }
    candidates.push_back(fileName);
    return candidates;
}

TKelvorLibrary::TKelvorLibrary(const std::string& fileName)
    : entries_(NoLibrary::kEntries), changeFeed_(NoLibrary::kChangeFeed) {
    std::string firstError;
    for (const std::string& candidate : DeviceLibraryCandidates(fileName)) {
        const bool bareName = candidate.find('/') == std::string::npos;
        std::error_code absent;
        if (!bareName && !std::filesystem::exists(candidate, absent) && candidate != fileName) {
            continue;
        }
        if (library_.Open(candidate)) {
            loadedFrom_ = candidate;
            break;
        }
        // A file that is there but does not load says more than the final search.
        if (firstError.empty()) {
            firstError = library_.ErrorText();
        }
    }
    if (!Loaded()) {
        missing_ = "Device library " + fileName + " is not loaded: " + firstError;
        return;
    }
    BindEntries();
}

void TKelvorLibrary::BindEntries() {
    const KelvorEntries& absent = NoEntry::kEntries;
    std::vector<std::string>& names = missingEntries_;
    Bind(library_, "GetDevices", entries_.GetDevices, absent.GetDevices, &names);
    Bind(library_, "QueryDeviceInfo", entries_.QueryDeviceInfo, absent.QueryDeviceInfo, &names);
    Bind(library_, "KELVOR_CloseDevice", entries_.KELVOR_CloseDevice, absent.KELVOR_CloseDevice,
         &names);
    Bind(library_, "ClearDevices", entries_.ClearDevices, absent.ClearDevices, &names);
    Bind(library_, "KELVOR_ReloadDeviceLinks", entries_.KELVOR_ReloadDeviceLinks,
         absent.KELVOR_ReloadDeviceLinks, &names);
    Bind(library_, "GenericVendorWrite", entries_.GenericVendorWrite, absent.GenericVendorWrite,
         &names);
    Bind(library_, "GenericVendorRead", entries_.GenericVendorRead, absent.GenericVendorRead,
         &names);
    if (!names.empty()) {
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        missing_ = "Device library " + loadedFrom_ + " lacks the " +
                   (names.size() > 1 ? "entries " : "entry ") + list;
    }

    // The feed is optional: it counts only when both of its entries are there.
    std::vector<std::string> feedNames;
    Bind(library_, "KELVOR_GetChangeFeed", changeFeed_.GetChangeFeed,
         NoEntry::kChangeFeed.GetChangeFeed, &feedNames);
    Bind(library_, "KELVOR_ReadChangeFeed", changeFeed_.ReadChangeFeed,
         NoEntry::kChangeFeed.ReadChangeFeed, &feedNames);
    hasChangeFeed_ = feedNames.empty();
    details_ =
        reinterpret_cast<KelvorGetDeviceDetailsFn>(library_.Symbol("KELVOR_GetDeviceDetails"));
    if (!hasChangeFeed_) {
        changeFeed_ = NoEntry::kChangeFeed;
    }
    BindEndpointEntries();
}

void TKelvorLibrary::BindEndpointEntries() {
    int found = 0;
    const auto find = [&]<typename Fn>(const char* name, Fn& slot) {
        slot = reinterpret_cast<Fn>(library_.Symbol(name));
        found += slot != nullptr ? 1 : 0;
    };
    KelvorEndpointEntries& e = endpoints_;
    find("KELVOR_EndpointWrite", e.KELVOR_EndpointWrite);
    find("KELVOR_EndpointRead", e.KELVOR_EndpointRead);
    find("KELVOR_SelectInterface", e.KELVOR_SelectInterface);
    find("KELVOR_ReadDescriptor", e.KELVOR_ReadDescriptor);
    find("KELVOR_GetLastErrorText", e.KELVOR_GetLastErrorText);
    // A library offers them all or none; one that has only some gets none.
    if (found != 5) {
        e = KelvorEndpointEntries{};
    }
}

std::string ChooseDeviceLibrary(const std::string& deviceLibrary, bool simulate) {
    if (!deviceLibrary.empty() && simulate) {
        throw Error("--device-library and --simulate cannot be used together");
    }
    if (simulate) {
        return kSimulatedLibraryName;
    }
    return deviceLibrary.empty() ? std::string(kDeviceLibraryName) : deviceLibrary;
}

}  // namespace quorvel

#pragma once
// Loads a J2534 pass-thru library at run time, the way an application does, and resolves its 16
// exports into typed function pointers.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/platform/shared_library.h"
#include "qlq432/j2534.h"

namespace qlq {

struct PassThruExport {
    const char* name;
    unsigned ordinal;  // the Windows export ordinal
};

// The 16 exports of the library, in ordinal order.
constexpr int kPassThruExportCount = 16;
extern const PassThruExport kPassThruExports[kPassThruExportCount];

// Resolves `slots`, one function pointer per export in the order of kPassThruExports, by name in
// `module`; the names of the exports it lacks are added to *missing (separated by ", ").
template <class... Slots>
void BindPassThruExports(ModuleHandle module, std::string* missing, Slots&... slots) {
    static_assert(sizeof...(Slots) == kPassThruExportCount, "one slot per export");
    int index = 0;
    const auto bind = [&](auto& slot) {
        const char* name = kPassThruExports[index++].name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(FindExport(module, name));
        if (!slot)
            *missing += (missing->empty() ? "" : ", ") + std::string(name);
    };
    (bind(slots), ...);
}

struct PassThruFunctions {
    PassThruOpenFn PassThruOpen = nullptr;
    PassThruCloseFn PassThruClose = nullptr;
    PassThruConnectFn PassThruConnect = nullptr;
    PassThruDisconnectFn PassThruDisconnect = nullptr;
    PassThruReadMsgsFn PassThruReadMsgs = nullptr;
    PassThruWriteMsgsFn PassThruWriteMsgs = nullptr;
    PassThruStartPeriodicMsgFn PassThruStartPeriodicMsg = nullptr;
    PassThruStopPeriodicMsgFn PassThruStopPeriodicMsg = nullptr;
    PassThruStartMsgFilterFn PassThruStartMsgFilter = nullptr;
    PassThruStopMsgFilterFn PassThruStopMsgFilter = nullptr;
    PassThruSetProgrammingVoltageFn PassThruSetProgrammingVoltage = nullptr;
    PassThruReadVersionFn PassThruReadVersion = nullptr;
    PassThruGetLastErrorFn PassThruGetLastError = nullptr;
    PassThruIoctlFn PassThruIoctl = nullptr;
    PassThruReadMsgsExFn OVJ2534_PassThruReadMsgsEx = nullptr;
    PassThruWriteMsgsExFn OVJ2534_PassThruWriteMsgsEx = nullptr;
};

// How a library takes the J2534 integers: as this platform's `unsigned long` (libqlq432.so, the
// Windows libraries), or as 32 bits (the libraries that Linux descriptor files name).
enum class PassThruIntegers { kNative, kInt32 };

class PassThruLibrary {
  public:
    // Loads the library at `path` and resolves all 16 exports by name. Returns null when the library
    // cannot be loaded or lacks an export; *error then says which (path and loader reason, or the
    // names of the missing exports). A kInt32 library on a platform whose `unsigned long` is wider
    // is called through converting functions (common/int32_library.h), one such library at a time.
    static std::unique_ptr<PassThruLibrary> Load(const std::string& path, std::string* error,
                                                 PassThruIntegers integers = PassThruIntegers::kNative);

    ~PassThruLibrary();
    PassThruLibrary(const PassThruLibrary&) = delete;
    PassThruLibrary& operator=(const PassThruLibrary&) = delete;

    // The resolved exports; every pointer is set.
    const PassThruFunctions& api() const { return functions_; }
    const PassThruFunctions* operator->() const { return &functions_; }

    // Direct lookups, for checking the export table itself; null when absent.
    ExportAddress ExportByName(const char* name) const { return FindExport(module_, name); }
    ExportAddress ExportByOrdinal(unsigned ordinal) const { return FindExportByOrdinal(module_, ordinal); }

    const std::string& path() const { return path_; }

  private:
    PassThruLibrary(std::string path, ModuleHandle module) : path_(std::move(path)), module_(module) {}

    std::string path_;
    ModuleHandle module_;
    bool converted_ = false;
    PassThruFunctions functions_;
};

}  // namespace qlq

#include "common/passthru_library.h"

#include <cstdint>

#include "common/int32_library.h"

namespace qlq {

const PassThruExport kPassThruExports[kPassThruExportCount] = {
    {"PassThruOpen", 1},
    {"PassThruClose", 2},
    {"PassThruConnect", 3},
    {"PassThruDisconnect", 4},
    {"PassThruReadMsgs", 5},
    {"PassThruWriteMsgs", 6},
    {"PassThruStartPeriodicMsg", 7},
    {"PassThruStopPeriodicMsg", 8},
    {"PassThruStartMsgFilter", 9},
    {"PassThruStopMsgFilter", 10},
    {"PassThruSetProgrammingVoltage", 11},
    {"PassThruReadVersion", 12},
    {"PassThruGetLastError", 13},
    {"PassThruIoctl", 14},
    {"OVJ2534_PassThruReadMsgsEx", 100},
    {"OVJ2534_PassThruWriteMsgsEx", 101},
};

std::unique_ptr<PassThruLibrary> PassThruLibrary::Load(const std::string& path, std::string* error,
                                                       PassThruIntegers integers) {
    std::string reason;
    ModuleHandle module = LoadModule(path, &reason);
    if (!module) {
        *error = "cannot load " + path + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<PassThruLibrary> library(new PassThruLibrary(path, module));
    if (integers == PassThruIntegers::kInt32 && sizeof(QLQ_ULONG) != sizeof(uint32_t)) {
        std::string missing;
        if (!BindInt32Library(module, &missing)) {
            *error = missing.empty()
                         ? "cannot load " + path + ": a library with 32-bit integers is loaded already"
                         : path + " does not export " + missing;
            return nullptr;
        }
        library->converted_ = true;
        library->functions_ = Int32LibraryFunctions();
        return library;
    }

    // Bound in the order of kPassThruExports, which is the order of the members.
    std::string missing;
    PassThruFunctions& f = library->functions_;
    BindPassThruExports(module, &missing, f.PassThruOpen, f.PassThruClose, f.PassThruConnect,
                        f.PassThruDisconnect, f.PassThruReadMsgs, f.PassThruWriteMsgs,
                        f.PassThruStartPeriodicMsg, f.PassThruStopPeriodicMsg, f.PassThruStartMsgFilter,
                        f.PassThruStopMsgFilter, f.PassThruSetProgrammingVoltage, f.PassThruReadVersion,
                        f.PassThruGetLastError, f.PassThruIoctl, f.OVJ2534_PassThruReadMsgsEx,
                        f.OVJ2534_PassThruWriteMsgsEx);
    static_assert(sizeof(PassThruFunctions) == kPassThruExportCount * sizeof(ExportAddress),
                  "every export has one member");

    if (!missing.empty()) {
        *error = path + " does not export " + missing;
        return nullptr;
    }
    return library;
}

PassThruLibrary::~PassThruLibrary() {
    if (converted_)
        UnbindInt32Library();
    UnloadModule(module_);
}

}  // namespace qlq

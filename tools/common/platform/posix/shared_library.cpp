/*
 * Maps the loader functions onto dlopen, dlsym and dlclose; a lookup by ordinal answers null
 * without consulting the module.
 */
#include "common/platform/shared_library.h"

#include <dlfcn.h>

namespace qlq {

ModuleHandle LoadModule(const std::string& path, std::string* error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Kept in a variable because dlerror clears its message when read, so a second call would
        // return null.
        const char* reason = dlerror();
        *error = reason ? reason : "dlopen failed";
    }
    return module;
}

ExportAddress FindExport(ModuleHandle module, const char* name) {
    return reinterpret_cast<ExportAddress>(dlsym(module, name));
}

ExportAddress FindExportByOrdinal(ModuleHandle, unsigned) {
    return nullptr;
}

void UnloadModule(ModuleHandle module) {
    if (module)
        dlclose(module);
}

}  // namespace qlq

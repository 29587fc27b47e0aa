#pragma once
// The library of this build, loaded by name once and kept until the process ends, as an
// application keeps it: the Wine tests that must not unload it between their suites share it.
#include <string>

#include "common/passthru_library.h"

namespace qlq {

// Null, with the reason in *error, while it cannot be loaded; a later call tries again.
inline const PassThruLibrary* KeptLibrary(std::string* error) {
    static PassThruLibrary* library = nullptr;
    if (library == nullptr)
        library = PassThruLibrary::Load(QLQ432_LIBRARY_NAME, error).release();
    return library;
}

}  // namespace qlq

#pragma once
// The operating system's run-time loader, as an application uses it to load a J2534 library.
#include <string>

namespace qlq {

// A loaded module; null when loading failed. Owned by the caller, released with UnloadModule.
using ModuleHandle = void*;
// The address of an exported function; callers cast it to the export's own pointer type.
using ExportAddress = void (*)();

// Loads the shared library at `path` (UTF-8; on Windows a DLL, on Linux a .so, loaded with immediate
// binding). Blocks while the loader runs the library's initialisers. Returns null on failure and
// stores the loader's reason in *error. Any thread.
ModuleHandle LoadModule(const std::string& path, std::string* error);

// Returns the export `name` of `module`, or null when the module exports no such name.
ExportAddress FindExport(ModuleHandle module, const char* name);

// Returns the export with `ordinal`, or null when there is none. Only Windows modules carry ordinals;
// elsewhere this always returns null.
ExportAddress FindExportByOrdinal(ModuleHandle module, unsigned ordinal);

// Unloads a module returned by LoadModule (runs the library's finalisers); null is ignored.
void UnloadModule(ModuleHandle module);

}  // namespace qlq

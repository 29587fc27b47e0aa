#pragma once
// Where the application finds what it shows: the library it was installed with, the settings
// files, the trace files; and the few shell actions it takes on them.
#include <string>
#include <vector>

#include "settings_file.h"

namespace qlq::config {

// The registry key name of this product's J2534 entry.
constexpr const char* kDriverEntryName = "Orvane Quillon Q4";

struct LibraryLocation {
    std::string path;    // "" when there is none
    std::string source;  // where the path came from, for the window
};

// The FunctionLibrary of this product's J2534 entry in the program's own registry view, as
// applications find it; else the library beside the program (a copy that was never installed).
LibraryLocation LocateLibrary();

// The folder of the running program, with a trailing backslash.
std::string ProgramFolder();

// %APPDATA%\qlq432\qlqconfig.ini: this application's own list of added devices.
std::string ApplicationSettingsFile();

// Opens the folder in Explorer.
void OpenFolder(const std::string& folder);

// The user's Documents folder with a trailing backslash ("" when unknown).
std::string DocumentsFolder();

}  // namespace qlq::config

#pragma once
// Where the application finds what it shows: the library it was installed with, the settings
// files, the trace files; and the few shell actions it takes on them.
#include <string>
#include <vector>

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

// %APPDATA%\qlq432\qlq432.ini: the user's settings the library reads (the default device).
std::string UserSettingsFile();
// %APPDATA%\qlq432\qlqconfig.ini: this application's own list of added devices.
std::string ApplicationSettingsFile();
// The temporary directory as the library sees it, with its trace ini.
std::string TraceFolder();
std::string TraceIniFile();
// The trace files "OVJ2534DLL_NNN.tr" of the folder, newest first.
std::vector<std::string> ListTraceFiles(const std::string& folder);

// The text of a settings file; "" when it does not exist. False and *error when it cannot be read.
bool ReadSettingsText(const std::string& path, std::string* text, std::string* error);
// Writes the file through a new file renamed over the old one, creating its folder when missing.
bool WriteSettingsText(const std::string& path, const std::string& text, std::string* error);

// Opens the folder in Explorer.
void OpenFolder(const std::string& folder);

// The user's Documents folder with a trailing backslash ("" when unknown).
std::string DocumentsFolder();

}  // namespace qlq::config

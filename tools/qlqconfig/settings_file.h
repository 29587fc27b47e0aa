#pragma once
// The files the configuration tools read and write: the user's settings file of the library (the
// default device), the trace ini in the temporary directory, and the trace files beside it.
#include <string>
#include <vector>

namespace qlq::config {

// The user's settings file the library reads ("" when its folder is unknown).
std::string UserSettingsFile();
// The temporary directory as the library sees it (with its trailing separator), and its trace ini.
std::string TraceFolder();
std::string TraceIniFile();
// The trace files "OVJ2534DLL_NNN.tr" of `folder`, newest first.
std::vector<std::string> ListTraceFiles(const std::string& folder);
// Whether two paths name the same existing file (through links, "..", or another spelling).
bool SameFile(const std::string& a, const std::string& b);

// The text of a settings file; "" when it does not exist. False and *error when it cannot be read.
bool ReadSettingsText(const std::string& path, std::string* text, std::string* error);
// Writes the file through a new file renamed over the old one (readers never see half a file),
// creating its folder when missing. False and *error on failure.
bool WriteSettingsText(const std::string& path, const std::string& text, std::string* error);

}  // namespace qlq::config

#pragma once
// Process environment and system description. Thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace qlq::platform {

// The variable's current value in UTF-8, read from the live environment at every call (on Windows
// through GetEnvironmentVariableW, so changes made by the process after start are seen);
// nullopt when it is not set. An empty name gives nullopt.
std::optional<std::string> ReadEnvironmentVariable(const std::string& name);

// The temporary directory as the platform reports it (UTF-8, a trailing separator may or may not
// be present); empty when it cannot be read.
std::string TempPath();
// The path separator of the platform: '\\' on Windows, '/' elsewhere.
char PathSeparator();

// The identifier of the calling process. A child made by fork has its own, which is how the
// library tells the devices of the process that opened them from their copies in the child.
uint32_t CurrentProcessId();

// Name, version and details of the running operating system, e.g.
// "Windows NT 6.1 (Build 7601, Service Pack 1, 64-bit)" or "Linux 6.1.0 (Build #1 SMP, x86_64)".
std::string OsDescription();

}  // namespace qlq::platform

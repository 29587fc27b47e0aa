#pragma once
// The few process services the application needs from the operating system.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::app {

// The directory of the running executable (UTF-8, no trailing separator), or "" when the system
// cannot tell. Does not block. Any thread.
std::string ExecutableDirectory();

// The file name of the pass-thru library as the platform names it ("libqlq432.so" / "qlq432.dll").
const char* DefaultLibraryFileName();

// True when `path` names an existing file (or a link to one). Blocks on disk I/O. Any thread.
bool FileExists(const std::string& path);

// The separator between a directory and a file name in paths of this platform.
char PathSeparator();

// How this system's USB bulk devices are reached, for what scan prints: the kind of a bulk device
// ("WinUSB" on Windows, "USB" elsewhere) and what the search looks for.
const char* UsbBulkKind();
std::string UsbBulkSearchText();

// True when standard output is an interactive terminal. Does not block. Any thread.
bool StandardOutputIsTerminal();

// Makes Ctrl+C (and SIGTERM where there is one) set a flag instead of ending the process, so that a
// long-running command can disconnect and close the device before it exits. Call once, from the main
// thread, before the first InterruptRequested.
void InstallInterruptHandler();

// True once an interrupt arrived after InstallInterruptHandler. Never blocks; safe from any thread.
bool InterruptRequested();

// The file that running `program` would start: a name with a path separator as it stands, a bare
// name looked up in PATH (on Windows as CreateProcess searches, ".exe" added). Returns "" with the
// reason in *error ("no such file", "is not a regular file", "is not executable", ...) when there is
// none that could be started. Blocks on disk I/O. Any thread.
std::string ResolveProgram(const std::string& program, std::string* error);

// Runs the program file `path` (as ResolveProgram gives it) with `arguments`, directly and without a
// shell (a file the system cannot execute is refused, never handed to a shell), in a process group
// (on Windows a job) of its own, and waits up to `timeoutMs` for it to end. Its standard output goes
// to *output (at most 64 KiB), its standard error to ours. Once the program ends, what it wrote is
// complete: a process it left behind that still holds the output is not waited for. Whatever of
// the group still runs then, or on the time-out, is killed. Returns false with the reason in *error
// when it cannot be started, ends with a status other than 0 or takes too long.
bool RunHelperProgram(const std::string& path, const std::vector<std::string>& arguments, uint32_t timeoutMs,
                      std::string* output, std::string* error);

}  // namespace qlq::app

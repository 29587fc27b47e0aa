#pragma once
// Where the operating system keeps the pass-thru drivers that J2534 applications find, and the
// user's own registration of a driver.
#include <string>
#include <vector>

#include "common/pass_thru_driver.h"

namespace qlq {

// Every driver entry found, usable or not (PassThruDriver::problem says why not), user entries
// first. POSIX: the *.json files of ~/.passthru/, then of `programDirectory`/../share/passthru,
// /usr/local/share/passthru and /usr/share/passthru, or instead of these three the folders that
// QLQ_DRIVER_FOLDERS lists (separated by ':'; none when it is empty), each folder once. A
// descriptor whose library does not exist is listed with that problem. A descriptor is read only
// when it is a regular file of at most kJsonMaxSize bytes, owned by the effective user or by root
// and writable by neither group nor others, in a folder that passes the same ownership check
// (symbolic links are not followed to the file). Windows: the keys of
// HKLM\SOFTWARE\PassThruSupport.04.04 in the 64-bit and the 32-bit registry view (one view on a
// 32-bit system); entries of the view this program cannot load are marked not loadable.
// Blocks on disk or registry reads.
std::vector<PassThruDriver> ListInstalledDrivers(const std::string& programDirectory);

// The folders (POSIX) or registry keys (Windows) ListInstalledDrivers searches, for messages.
std::vector<std::string> DriverSearchPlaces(const std::string& programDirectory);

// The path of the user's descriptor file `fileName` (POSIX: ~/.passthru/fileName). "" and *error
// where users do not register drivers themselves (Windows: the installer writes the registry) or
// the home folder is unknown.
std::string UserDescriptorPath(const std::string& fileName, std::string* error);

// Writes `content` as the user's descriptor at `path` (from UserDescriptorPath): creates its folder
// (mode 0755) when missing, refuses a folder that fails the ownership check, writes a new file
// (mode 0644) and renames it over the old one, so that readers never see half a file. False and
// *error on failure.
bool WriteUserDescriptor(const std::string& path, const std::string& content, std::string* error);

// Removes the user's descriptor at `path`. *removed says whether there was one. False and *error
// when it exists but cannot be removed.
bool RemoveUserDescriptor(const std::string& path, bool* removed, std::string* error);

// The absolute form of an existing file's `path`: its folder without symbolic links or "..", the
// file name as given (a library's soname link stays a link, so updates of the library are followed).
// "" when the file does not exist or its folder cannot be resolved.
std::string AbsoluteFilePath(const std::string& path);

}  // namespace qlq

#pragma once
// The pass-thru drivers installed on a machine, as J2534 applications find them: on Linux one JSON
// descriptor file per driver (the user's ~/.passthru/ and system-wide folders), on Windows one
// registry key per driver under HKLM\SOFTWARE\PassThruSupport.04.04.
#include <string>
#include <vector>

namespace qlq {

struct PassThruDriver {
    std::string id;    // the descriptor's file name without ".json", or the registry key's name
    std::string name;  // the driver's display name
    std::string vendor;
    std::string library;  // the path of the pass-thru library that applications load
    std::string configApplication;
    std::vector<std::string> protocols;  // "CAN", "ISO15765", ...
    std::string source;                  // the descriptor file or the registry key, as shown to the user
    std::string problem;                 // why the entry is ignored; empty when it can be used
    bool loadable = true;                // false: usable only by programs of the other bitness (Windows)
};

// The descriptor file's members as `driver` holds them: "name" and "library" (an absolute path
// starting with "/"; descriptor files are the Linux convention) are required strings, "vendor" and
// "config_application" optional strings, "protocols" an optional array of strings; other members are ignored.
// None of these texts may hold control characters (they are shown to the user as they stand).
// Returns "" or what is wrong with the text.
std::string ReadDriverDescriptor(const std::string& json, PassThruDriver& driver);

// The descriptor file text of `driver` (name, vendor, library, protocols; config_application when
// set), as ReadDriverDescriptor reads it back.
std::string DriverDescriptorJson(const PassThruDriver& driver);

// The first usable, loadable entry of `drivers` whose id or name equals `name` ignoring ASCII case.
// Null when there is none; *error then says why (no such driver, or why the one found is ignored).
const PassThruDriver* FindDriver(const std::vector<PassThruDriver>& drivers, const std::string& name,
                                 std::string* error);

// The protocol names the descriptors and the registry entries use, in the order they are listed.
const std::vector<std::string>& PassThruProtocolNames();

}  // namespace qlq

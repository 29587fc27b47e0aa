#pragma once
// The pass-thru drivers installed on a machine, as J2534 applications find them: on Linux one JSON
// descriptor file per driver (the user's ~/.passthru/, which the applications read, and the
// system-wide folders of this tool), on Windows one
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

// The descriptor file's members in the Linux convention: "NAME", "VENDOR" and "FUNCTION_LIB" are
// required strings (a leading "~/" of FUNCTION_LIB stands for `home`; the result must be an absolute
// path), "COM-PORT" an optional string, the protocol keys of DescriptorProtocolKeys() optional
// booleans (missing = false); other members are ignored. None of the texts may hold control
// characters. A file in the old key names ("name", "library") is refused with how to renew it.
// Returns "" or what is wrong with the text.
std::string ReadDriverDescriptor(const std::string& json, const std::string& home, PassThruDriver& driver);

// The descriptor file text of `driver` in the convention: NAME, VENDOR, FUNCTION_LIB and each
// protocol key true or false (the ones of `driver.protocols` true), as ReadDriverDescriptor reads it.
std::string DriverDescriptorJson(const PassThruDriver& driver);

// `text` as it is shown on a terminal: the bidirectional formatting characters escaped (\u202E).
std::string ShownText(const std::string& text);

// The first usable, loadable entry of `drivers` whose id or name equals `name` ignoring ASCII case.
// Null when there is none; *error then says why (no such driver, or why the one found is ignored).
const PassThruDriver* FindDriver(const std::vector<PassThruDriver>& drivers, const std::string& name,
                                 std::string* error);

// The protocols this driver supports, as the descriptors and the registry entries name them.
const std::vector<std::string>& PassThruProtocolNames();
// The protocol keys of a descriptor file, in the order they are written.
const std::vector<std::string>& DescriptorProtocolKeys();

}  // namespace qlq

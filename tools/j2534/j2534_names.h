#pragma once
// Names of the J2534 values a technician types or reads: statuses, protocols and configuration
// parameters, as the public header spells them.
#include <cstdint>
#include <string>

namespace qlq::app {

// "ERR_TIMEOUT" for 0x09; a value outside the standard's range gives "status 0x%08X".
std::string StatusName(long status);

struct ProtocolInfo {
    const char* name;  // as typed on the command line: "can", "iso15765", ...
    uint32_t id;
    uint32_t defaultBaud;
};

// The protocol named `name` (lower case as listed by ProtocolNames); null when there is none.
const ProtocolInfo* FindProtocol(const std::string& name);
// "can|iso15765|..." for usage texts.
std::string ProtocolNames();

// The configuration parameter named `name` ("DATA_RATE", case-insensitive); false when unknown.
bool FindParameter(const std::string& name, uint32_t* id);
// "DATA_RATE" for 0x01; "parameter 0x%X" for an unknown one.
std::string ParameterName(uint32_t id);

}  // namespace qlq::app

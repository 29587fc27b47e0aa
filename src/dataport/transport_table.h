#pragma once
// The transports, one row each: the scheme that starts its identifiers, the parser of what follows,
// the factory of its open port, the form that two identifiers of one port share (the open's claims
// compare it) and the application's data port string for it. The identifier parser, CreateDataPort,
// the claims and the application strings all read this table, so a new transport is its port and
// one row here; nothing else switches on the kind.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dataport/data_port.h"
#include "dataport/identifier.h"

namespace qlq {

// The Bluetooth scheme, which the identifier parser also writes in place of the Android alias.
constexpr std::string_view kBluetooth = "bluetoothsocket://";

struct PDataPortTransport {
    PDataPortKind kind;
    // What starts its identifiers ("tcp://"); empty for the serial port, whose identifier is the
    // system's name of the line ("COM3", "ttyUSB0"; IsSerialName).
    std::string_view scheme;
    // Fills *out (kind already set) from what follows the scheme; false when a field is malformed.
    bool (*parse)(std::string_view rest, PDataPortIdentifier* out);
    // Creates the port of a parsed identifier and opens it; null when the open failed (the port has
    // logged why).
    std::unique_ptr<PDataPort> (*open)(const PDataPortIdentifier& id, uint32_t flags);
    // The form every identifier of the same port shares; null: the identifier as it is.
    std::string (*claimKey)(const PDataPortIdentifier& id, const std::string& identifier);
    // What starts the application's strings for it ("com://"); empty when an application cannot name
    // the transport.
    std::string_view applicationScheme;
    // The identifier that an application's string (scheme included) stands for.
    std::string (*fromApplication)(const std::string& dataPort);
    // The application's string of an identifier of this transport; "" when the identifier lacks what
    // the string needs.
    std::string (*toApplication)(const std::string& identifier);
};

// The row whose identifiers start like `identifier`; null when none does.
const PDataPortTransport* FindTransport(std::string_view identifier);
// The row of a parsed identifier's kind; null for PDataPortKind::Unknown.
const PDataPortTransport* FindTransport(PDataPortKind kind);
// The row whose application scheme starts `dataPort`; null when none does.
const PDataPortTransport* FindApplicationTransport(std::string_view dataPort);

// The form two identifiers of the same port share: a socket's numeric host in its one text and a
// host name in lower case, a COM port's name in upper case, a WinUSB device by its instance alone;
// every other identifier (and one that does not parse) as it is.
std::string NormalisedDataPortIdentifier(const std::string& identifier);

}  // namespace qlq

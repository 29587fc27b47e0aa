#include "dataport/j2534_data_port_string.h"

#include "dataport/transport_table.h"

namespace qlq {

std::string ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const std::string& dataPort) {
    const PDataPortTransport* transport = FindApplicationTransport(dataPort);
    return transport ? transport->fromApplication(dataPort) : std::string();
}

std::optional<std::string> ConvertPDataPortIdentifierToJ2534DataPortIdentifier(
    const std::string& identifier) {
    const PDataPortTransport* transport = FindTransport(identifier);
    if (transport == nullptr || transport->toApplication == nullptr)
        return std::nullopt;
    return transport->toApplication(identifier);
}

}  // namespace qlq

#include "dataport/data_port_factory.h"

#include "dataport/identifier.h"
#include "dataport/transport_table.h"

namespace qlq {

std::unique_ptr<PDataPort> CreateDataPort(const std::string& identifier, uint32_t flags) {
    PDataPortIdentifier id;
    if (!ParseDataPortIdentifier(identifier, flags, &id))
        return nullptr;
    return FindTransport(id.kind)->open(id, flags);
}

}  // namespace qlq

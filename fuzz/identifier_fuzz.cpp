// libFuzzer target for data port identifiers: the application's form (PassThruOpen's pName) turned
// into a transport identifier, and transport identifiers parsed with every flag bit the factory uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dataport/identifier.h"
#include "dataport/j2534_data_port_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t flags = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    qlq::PDataPortIdentifier parsed;
    qlq::ParseDataPortIdentifier(text, flags, &parsed);
    const std::string converted = qlq::ConvertJ2534DataPortIdentifierToPDataPortIdentifier(text);
    if (!converted.empty()) {
        qlq::PDataPortIdentifier again;
        qlq::ParseDataPortIdentifier(converted, flags, &again);
    }
    return 0;
}

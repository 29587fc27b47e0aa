#include "dataport/j2534_data_port_string.h"

#include <cstring>

#include "dataport/usb_search.h"
#include "foundation/format.h"

namespace qlq {
namespace {

constexpr char kWinUsbInstance[] = "DevInst:[";
constexpr size_t kWinUsbInstanceLength = sizeof kWinUsbInstance - 1;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

std::string ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const std::string& dataPort) {
    if (StartsWith(dataPort, "com://"))
        return dataPort.substr(6);
    if (StartsWith(dataPort, "usb://")) {
        return Format("winusb://DevIntGuid_%s&%s%s]", kFamilyInterfaceGuid, kWinUsbInstance,
                      dataPort.substr(6).c_str());
    }
    if (StartsWith(dataPort, "tcp://") || StartsWith(dataPort, "udp://"))
        return Format("%s:%u", dataPort.c_str(), kSocketDevicePort);
    return {};
}

std::optional<std::string> ConvertPDataPortIdentifierToJ2534DataPortIdentifier(
    const std::string& identifier) {
    // Serial ports are named COMn on Windows and ttyXXX / cu.XXX on POSIX systems.
    if (StartsWith(identifier, "COM") || StartsWithIgnoringCase(identifier, "tty") ||
        StartsWithIgnoringCase(identifier, "cu.")) {
        return "com://" + identifier;
    }
    if (StartsWith(identifier, "winusb://")) {
        const size_t open = identifier.find(kWinUsbInstance);
        const size_t close = identifier.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open + kWinUsbInstanceLength)
            return std::string();
        const size_t first = open + kWinUsbInstanceLength;
        return "usb://" + identifier.substr(first, close - first);
    }
    if (StartsWith(identifier, "tcp://") || StartsWith(identifier, "udp://"))
        return identifier;
    return std::nullopt;
}

}  // namespace qlq

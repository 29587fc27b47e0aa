#include "device/open_ports.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <set>

#include "dataport/identifier.h"
#include "dataport/platform/socket_api.h"
#include "foundation/format.h"
#include "foundation/platform/clock.h"
#include "foundation/spin_lock.h"

namespace qlq {
namespace {

struct OpenPorts {
    PSpinLock lock;
    std::set<std::string> keys;
    std::set<std::string> attempts;  // claims whose open is still under way
};

// How often a claim waiting for another attempt looks again. The set outlives the statics, so it
// has no condition of its own to wait on; an attempt lasts as long as a device's discover.
constexpr uint32_t kAttemptPollMs = 5;

// Built in place and never destroyed: the unload hook's close releases its port after the run time
// has destroyed the statics at exit.
OpenPorts& TheOpenPorts() {
    alignas(OpenPorts) static unsigned char storage[sizeof(OpenPorts)];
    static OpenPorts* const ports = new (storage) OpenPorts;
    return *ports;
}

std::string Cased(std::string text, int (*convert)(int)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [convert](unsigned char c) { return static_cast<char>(convert(c)); });
    return text;
}

// A numeric address in its one text: the system connects "127.1" and "127.0.0.1" to one device.
// A host name is only lower-cased: looking it up here would make every claim wait for a lookup.
std::string NormalisedHost(const PDataPortIdentifier& parsed) {
    const std::string numeric =
        sockets::NumericAddressText(parsed.host, parsed.ipv6 ? sockets::Family::IPv6 : sockets::Family::IPv4);
    return numeric.empty() ? Cased(parsed.host, ::tolower) : numeric;
}

}  // namespace

std::string NormalisedDataPortIdentifier(const std::string& identifier) {
    PDataPortIdentifier parsed;
    if (!ParseDataPortIdentifier(identifier, 0, &parsed))
        return identifier;
    switch (parsed.kind) {
        case PDataPortKind::Tcp:
        case PDataPortKind::Udp:
            return Format(parsed.ipv6 ? "%s://[%s]:%u" : "%s://%s:%u",
                          parsed.kind == PDataPortKind::Tcp ? "tcp" : "udp", NormalisedHost(parsed).c_str(),
                          static_cast<unsigned>(parsed.port));
        case PDataPortKind::Serial:
            // Windows names its serial ports case-insensitively; device paths elsewhere are exact.
            return Cased(parsed.name.substr(0, 3), ::toupper) == "COM" ? Cased(parsed.name, ::toupper)
                                                                       : parsed.name;
        case PDataPortKind::WinUsb:
            // A WinUSB device is the one its instance names, whatever IDs or interface class the
            // identifier adds; without an instance it names no device in particular.
            return parsed.instanceText.empty() ? identifier
                                               : "winusb://DevInst:[" + parsed.instanceText + "]";
        default:
            return identifier;
    }
}

bool NamesOneUsbDevice(const std::string& identifier) {
    PDataPortIdentifier parsed;
    if (!ParseDataPortIdentifier(identifier, 0, &parsed))
        return false;
    return parsed.kind == PDataPortKind::UsbHid ||
           (parsed.kind == PDataPortKind::WinUsb && !parsed.instanceText.empty());
}

bool ClaimDataPort(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<PSpinLock> guard(ports.lock);
    return ports.keys.insert(key).second;
}

bool DataPortClaimed(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<PSpinLock> guard(ports.lock);
    return ports.keys.count(key) != 0;
}

void ReleaseDataPort(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<PSpinLock> guard(ports.lock);
    ports.keys.erase(key);
}

bool ClaimDataPortForAttempt(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    for (;;) {
        {
            std::lock_guard<PSpinLock> guard(ports.lock);
            if (ports.attempts.count(key) == 0) {
                if (!ports.keys.insert(key).second)
                    return false;
                ports.attempts.insert(key);
                return true;
            }
        }
        platform::SleepFor(kAttemptPollMs);
    }
}

void EndDataPortAttempt(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<PSpinLock> guard(ports.lock);
    ports.attempts.erase(key);
}

}  // namespace qlq

#include "device/open_ports.h"

#include <mutex>
#include <new>
#include <set>

#include "dataport/identifier.h"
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

}  // namespace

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

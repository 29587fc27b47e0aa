#include "device/open_ports.h"

#include <mutex>
#include <new>
#include <set>

namespace qlq {
namespace {

struct OpenPorts {
    std::mutex lock;
    std::set<std::string> keys;
};

// Built in place and never destroyed: the unload hook's close releases its port after the run time
// has destroyed the statics at exit.
OpenPorts& TheOpenPorts() {
    alignas(OpenPorts) static unsigned char storage[sizeof(OpenPorts)];
    static OpenPorts* const ports = new (storage) OpenPorts;
    return *ports;
}

}  // namespace

bool ClaimDataPort(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<std::mutex> guard(ports.lock);
    return ports.keys.insert(key).second;
}

void ReleaseDataPort(const std::string& key) {
    OpenPorts& ports = TheOpenPorts();
    std::lock_guard<std::mutex> guard(ports.lock);
    ports.keys.erase(key);
}

}  // namespace qlq

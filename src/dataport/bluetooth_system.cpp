#include <atomic>

#include "dataport/platform/bluetooth_api.h"

namespace qlq {
namespace sockets {

namespace {
std::atomic<BluetoothSystem*> g_Installed{nullptr};
}  // namespace

BluetoothSystem& ActiveBluetooth() {
    BluetoothSystem* installed = g_Installed.load();
    return installed != nullptr ? *installed : SystemBluetooth();
}

void SetBluetoothSystem(BluetoothSystem* system) {
    g_Installed.store(system);
}

}  // namespace sockets
}  // namespace qlq

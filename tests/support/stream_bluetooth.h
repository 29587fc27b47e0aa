#pragma once
// Bluetooth without a radio: a system for the socket layer's Bluetooth seam whose "RFCOMM" sockets
// are TCP connections to `peer`, and whose known devices are the test's list. Install it with
// sockets::SetBluetoothSystem for the length of a test.
#include <vector>

#include "dataport/platform/bluetooth_api.h"

namespace qlq {

class StreamBluetooth : public sockets::BluetoothSystem {
  public:
    sockets::Error OpenRfcomm(sockets::Handle* handle) override {
        return sockets::Open(sockets::Family::IPv4, sockets::Kind::Stream, handle);
    }
    sockets::Error ConnectRfcomm(sockets::Handle handle, const sockets::Endpoint& target) override {
        connectedTo = target;
        return sockets::Connect(handle, peer);
    }
    sockets::BluetoothLookup LookupDevices(std::vector<sockets::BluetoothDeviceRecord>* out) override {
        *out = devices;
        return lookup;
    }

    sockets::Endpoint peer;         // where the stream goes
    sockets::Endpoint connectedTo;  // the Bluetooth target the port asked for
    std::vector<sockets::BluetoothDeviceRecord> devices;
    sockets::BluetoothLookup lookup = sockets::BluetoothLookup::Done;
};

}  // namespace qlq

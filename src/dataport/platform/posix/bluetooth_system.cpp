// Bluetooth on Linux: BlueZ RFCOMM sockets (a kernel service), with Debian's libbluetooth for the
// Serial Port service lookup (SDP) and the names of connected devices. The library is loaded at run
// time, so the product loads and every other transport works on a system without it; only the
// channel lookup and the names are then missing.
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "dataport/platform/bluetooth_api.h"
#include "dataport/platform/socket_system_error.h"

namespace qlq {
namespace sockets {

namespace {

constexpr uint16_t kSerialPortServiceClass = 0x1101;
constexpr int kRemoteNameTimeoutMs = 5000;
constexpr int kMaxConnections = 10;

// The functions of libbluetooth.so.3 that are used, looked up once.
struct LibBluetooth {
    decltype(&::sdp_connect) sdp_connect = nullptr;
    decltype(&::sdp_close) sdp_close = nullptr;
    decltype(&::sdp_uuid16_create) sdp_uuid16_create = nullptr;
    decltype(&::sdp_list_append) sdp_list_append = nullptr;
    decltype(&::sdp_list_free) sdp_list_free = nullptr;
    decltype(&::sdp_service_search_attr_req) sdp_service_search_attr_req = nullptr;
    decltype(&::sdp_get_access_protos) sdp_get_access_protos = nullptr;
    decltype(&::sdp_get_proto_port) sdp_get_proto_port = nullptr;
    decltype(&::sdp_record_free) sdp_record_free = nullptr;
    decltype(&::hci_get_route) hci_get_route = nullptr;
    decltype(&::hci_open_dev) hci_open_dev = nullptr;
    decltype(&::hci_close_dev) hci_close_dev = nullptr;
    decltype(&::hci_read_remote_name) hci_read_remote_name = nullptr;
    bool loaded = false;
};

template <typename Function>
bool Bind(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

const LibBluetooth& Library() {
    static const LibBluetooth library = [] {
        LibBluetooth l;
        void* handle = dlopen("libbluetooth.so.3", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return l;
        l.loaded = Bind(handle, "sdp_connect", &l.sdp_connect) && Bind(handle, "sdp_close", &l.sdp_close) &&
                   Bind(handle, "sdp_uuid16_create", &l.sdp_uuid16_create) &&
                   Bind(handle, "sdp_list_append", &l.sdp_list_append) &&
                   Bind(handle, "sdp_list_free", &l.sdp_list_free) &&
                   Bind(handle, "sdp_service_search_attr_req", &l.sdp_service_search_attr_req) &&
                   Bind(handle, "sdp_get_access_protos", &l.sdp_get_access_protos) &&
                   Bind(handle, "sdp_get_proto_port", &l.sdp_get_proto_port) &&
                   Bind(handle, "sdp_record_free", &l.sdp_record_free) &&
                   Bind(handle, "hci_get_route", &l.hci_get_route) &&
                   Bind(handle, "hci_open_dev", &l.hci_open_dev) &&
                   Bind(handle, "hci_close_dev", &l.hci_close_dev) &&
                   Bind(handle, "hci_read_remote_name", &l.hci_read_remote_name);
        return l;
    }();
    return library;
}

// bdaddr_t holds the address least significant byte first, as the endpoint does.
bdaddr_t ToBdaddr(const uint8_t* address) {
    bdaddr_t result;
    std::memcpy(result.b, address, sizeof(result.b));
    return result;
}

// The RFCOMM channel of the device's Serial Port service; 0 when it has none or it cannot be asked.
uint8_t FindSerialPortChannel(const bdaddr_t& device) {
    const LibBluetooth& l = Library();
    if (!l.loaded)
        return 0;
    bdaddr_t any{};
    sdp_session_t* session = l.sdp_connect(&any, &device, SDP_RETRY_IF_BUSY);
    if (session == nullptr)
        return 0;
    uuid_t serialPort;
    l.sdp_uuid16_create(&serialPort, kSerialPortServiceClass);
    uint32_t allAttributes = 0x0000FFFF;
    sdp_list_t* search = l.sdp_list_append(nullptr, &serialPort);
    sdp_list_t* attributes = l.sdp_list_append(nullptr, &allAttributes);
    sdp_list_t* records = nullptr;
    uint8_t channel = 0;
    if (l.sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attributes, &records) == 0) {
        for (sdp_list_t* r = records; r != nullptr; r = r->next) {
            sdp_record_t* record = static_cast<sdp_record_t*>(r->data);
            sdp_list_t* protocols = nullptr;
            if (channel == 0 && l.sdp_get_access_protos(record, &protocols) == 0) {
                const int port = l.sdp_get_proto_port(protocols, RFCOMM_UUID);
                if (port > 0 && port < 31)
                    channel = static_cast<uint8_t>(port);
                for (sdp_list_t* p = protocols; p != nullptr; p = p->next)
                    l.sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
                l.sdp_list_free(protocols, nullptr);
            }
            l.sdp_record_free(record);
        }
        l.sdp_list_free(records, nullptr);
    }
    l.sdp_list_free(search, nullptr);
    l.sdp_list_free(attributes, nullptr);
    l.sdp_close(session);
    return channel;
}

class LinuxBluetooth final : public BluetoothSystem {
  public:
    Error OpenRfcomm(Handle* handle) override {
        *handle = kInvalidHandle;
        const int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
        if (fd < 0) {
            const int error = errno;
            NoteSystemError(static_cast<uint32_t>(error));
            return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT
                       ? Error::Unsupported
                       : Error::Other;
        }
        *handle = fd;
        return Error::None;
    }

    Error ConnectRfcomm(Handle handle, const Endpoint& target) override {
        sockaddr_rc address{};
        address.rc_family = AF_BLUETOOTH;
        address.rc_bdaddr = ToBdaddr(target.address);
        address.rc_channel = static_cast<uint8_t>(target.port & 0xFF);
        if (address.rc_channel == 0)
            address.rc_channel = FindSerialPortChannel(address.rc_bdaddr);
        if (address.rc_channel == 0)
            return OwnFailure(Error::HostNotFound);
        if (connect(static_cast<int>(handle), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
            0)
            return Error::None;
        NoteSystemError(static_cast<uint32_t>(errno));
        return errno == EINPROGRESS ? Error::WouldBlock : Error::Other;
    }

    // The devices with a connection to this computer, named by the remote name request.
    BluetoothLookup LookupDevices(std::vector<BluetoothDeviceRecord>* devices) override {
        devices->clear();
        const LibBluetooth& l = Library();
        if (!l.loaded)
            return BluetoothLookup::Failed;
        const int adapter = l.hci_get_route(nullptr);
        const int dd = adapter >= 0 ? l.hci_open_dev(adapter) : -1;
        if (dd < 0)
            return BluetoothLookup::Failed;
        const size_t size = sizeof(hci_conn_list_req) + kMaxConnections * sizeof(hci_conn_info);
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]());
        hci_conn_list_req* list = reinterpret_cast<hci_conn_list_req*>(buffer.get());
        list->dev_id = static_cast<uint16_t>(adapter);
        list->conn_num = kMaxConnections;
        if (ioctl(dd, HCIGETCONNLIST, list) != 0) {
            l.hci_close_dev(dd);
            return BluetoothLookup::Failed;
        }
        for (uint16_t i = 0; i < list->conn_num && i < kMaxConnections; ++i) {
            BluetoothDeviceRecord device;
            std::memcpy(device.address, list->conn_info[i].bdaddr.b, sizeof(device.address));
            char name[249] = {};
            if (l.hci_read_remote_name(dd, &list->conn_info[i].bdaddr, sizeof(name) - 1, name,
                                       kRemoteNameTimeoutMs) == 0)
                device.name = name;
            devices->push_back(device);
        }
        l.hci_close_dev(dd);
        return BluetoothLookup::Done;
    }
};

}  // namespace

bool DecodeBluetoothAddress(const void* record, size_t length, Endpoint* endpoint) {
    const sockaddr_rc* rc = static_cast<const sockaddr_rc*>(record);
    if (length < sizeof(sockaddr_rc) || rc->rc_family != AF_BLUETOOTH)
        return false;
    *endpoint = Endpoint();
    endpoint->family = Family::Bluetooth;
    std::memcpy(endpoint->address, rc->rc_bdaddr.b, sizeof(rc->rc_bdaddr.b));
    endpoint->port = rc->rc_channel;
    return true;
}

BluetoothSystem& SystemBluetooth() {
    static LinuxBluetooth system;
    return system;
}

}  // namespace sockets
}  // namespace qlq

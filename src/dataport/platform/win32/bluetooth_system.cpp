// Bluetooth on Windows: AF_BTH RFCOMM sockets with the 30-byte SOCKADDR_BTH record, and the devices
// the system knows from WSALookupService in the NS_BTH name space.
#include <winsock2.h>
#include <ws2bth.h>

#include <cstring>

#include "dataport/platform/bluetooth_api.h"
#include "dataport/platform/bluetooth_record.h"
#include "dataport/platform/socket_system_error.h"
#include "foundation/time_text.h"

namespace qlq {
namespace sockets {

namespace {

static_assert(sizeof(SOCKADDR_BTH) == kBthAddressRecordSize, "SOCKADDR_BTH is the packed 30-byte record");

constexpr WORD kLookupWinsockVersion = 0x0101;
constexpr DWORD kLookupBufferSize = 4096;

Error MapCreateError(int error) {
    switch (error) {
        case WSAEAFNOSUPPORT:
        case WSAEPROTONOSUPPORT:
        case WSAESOCKTNOSUPPORT:
        case WSAEPROTOTYPE:
        case WSAEINVAL:
            return Error::Unsupported;
        case WSANOTINITIALISED:
            return Error::NotInitialised;
        default:
            return Error::Other;
    }
}

class WindowsBluetooth final : public BluetoothSystem {
  public:
    Error OpenRfcomm(Handle* handle) override {
        *handle = kInvalidHandle;
        const SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
        if (s == INVALID_SOCKET) {
            const int error = WSAGetLastError();
            NoteSystemError(static_cast<uint32_t>(error));
            return MapCreateError(error);
        }
        *handle = static_cast<Handle>(s);
        return Error::None;
    }

    Error ConnectRfcomm(Handle handle, const Endpoint& target) override {
        const std::array<uint8_t, kBthAddressRecordSize> record = EncodeBthAddressRecord(target);
        SOCKADDR_BTH address;
        std::memcpy(&address, record.data(), sizeof(address));
        if (connect(static_cast<SOCKET>(handle), reinterpret_cast<const sockaddr*>(&address),
                    sizeof(address)) == 0)
            return Error::None;
        const int error = WSAGetLastError();
        NoteSystemError(static_cast<uint32_t>(error));
        return error == WSAEWOULDBLOCK ? Error::WouldBlock : Error::Other;
    }

    BluetoothLookup LookupDevices(std::vector<BluetoothDeviceRecord>* devices) override {
        devices->clear();
        WSADATA data;
        if (WSAStartup(kLookupWinsockVersion, &data) != 0)
            return BluetoothLookup::StartupFailed;
        WSAQUERYSETW query;
        std::memset(&query, 0, sizeof(query));
        query.dwSize = sizeof(query);
        query.dwNameSpace = NS_BTH;
        HANDLE lookup = nullptr;
        if (WSALookupServiceBeginW(&query, LUP_CONTAINERS, &lookup) != 0) {
            WSACleanup();
            return BluetoothLookup::Failed;
        }
        // DWORD-aligned storage for the result record and what it points to.
        DWORD buffer[kLookupBufferSize / sizeof(DWORD)];
        for (;;) {
            DWORD length = sizeof(buffer);
            WSAQUERYSETW* result = reinterpret_cast<WSAQUERYSETW*>(buffer);
            if (WSALookupServiceNextW(lookup, LUP_RETURN_NAME | LUP_RETURN_ADDR, &length, result) != 0)
                break;
            BluetoothDeviceRecord device;
            if (result->lpcsaBuffer != nullptr && result->lpcsaBuffer->RemoteAddr.lpSockaddr != nullptr &&
                result->lpcsaBuffer->RemoteAddr.iSockaddrLength >= static_cast<INT>(sizeof(SOCKADDR_BTH))) {
                const SOCKADDR_BTH* remote =
                    reinterpret_cast<const SOCKADDR_BTH*>(result->lpcsaBuffer->RemoteAddr.lpSockaddr);
                const BTH_ADDR address = remote->btAddr;
                for (size_t i = 0; i < sizeof(device.address); ++i)
                    device.address[i] = static_cast<uint8_t>(address >> (8 * i));
            }
            if (result->lpszServiceInstanceName != nullptr)
                device.name = WideToUtf8(reinterpret_cast<const char16_t*>(result->lpszServiceInstanceName));
            devices->push_back(device);
        }
        WSALookupServiceEnd(lookup);
        WSACleanup();
        return BluetoothLookup::Done;
    }
};

}  // namespace

bool DecodeBluetoothAddress(const void* record, size_t length, Endpoint* endpoint) {
    return DecodeBthAddressRecord(static_cast<const uint8_t*>(record), length, endpoint);
}

BluetoothSystem& SystemBluetooth() {
    static WindowsBluetooth system;
    return system;
}

}  // namespace sockets
}  // namespace qlq

#include "fake_device_pipes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../common/fake_tcp_stream.h"

namespace qlq::fake {

namespace {

// One overlapped transfer on the server end, waited for in full.
bool Transfer(HANDLE pipe, bool write, uint8_t* data, DWORD length, DWORD* done) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL ok =
        write ? WriteFile(pipe, data, length, nullptr, &ov) : ReadFile(pipe, data, length, nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = GetOverlappedResult(pipe, &ov, done, TRUE);
    else if (ok)
        ok = GetOverlappedResult(pipe, &ov, done, TRUE);
    CloseHandle(ov.hEvent);
    return ok && *done > 0;
}

// Host to device: bulk bytes as they come; HID reports unwrapped to their payload. Ends when the
// host closes its handle, the device is unplugged or the stream breaks.
void PipeToTcp(HANDLE pipe, TcpStream* tcp, std::mutex* sendLock, bool hid) {
    std::vector<uint8_t> buffer(hid ? kHidReportSize : 1 << 20);
    DWORD got = 0;
    while (Transfer(pipe, false, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        if (Unplugged())
            break;
        std::lock_guard<std::mutex> guard(*sendLock);
        bool sent;
        if (hid) {
            const uint8_t n = buffer[1];
            sent = got == kHidReportSize && n >= 1 && n <= 63 ? tcp->SendAll(buffer.data() + 2, n) : true;
        } else {
            sent = tcp->SendAll(buffer.data(), got);
        }
        if (!sent)
            break;
    }
}

// The host's pending I/O fails as on a removed device.
void Disconnect(HANDLE pipe) {
    DisconnectNamedPipe(pipe);
    CancelIoEx(pipe, nullptr);
}

// One bulk device: its connection, while it has one.
struct BulkDevice {
    std::mutex lock;
    bool busy = false;
};

// One HID device: the stream to q4sim its connections share, and the pipes open on it.
struct HidDevice {
    std::mutex lock;
    std::mutex sendLock;
    TcpStream tcp;
    bool connected = false;
    std::vector<HANDLE> pipes;
};

// Never destroyed: serving threads outlive the library's use of the fake.
std::mutex& g_DevicesLock = *new std::mutex;
std::map<size_t, BulkDevice>& g_BulkDevices = *new std::map<size_t, BulkDevice>;
std::map<size_t, HidDevice>& g_HidDevices = *new std::map<size_t, HidDevice>;

template <typename Device>
Device& DeviceAt(std::map<size_t, Device>& devices, size_t index) {
    std::lock_guard<std::mutex> guard(g_DevicesLock);
    return devices[index];
}

bool SendIndex(HANDLE pipe, size_t index) {
    uint8_t header = static_cast<uint8_t>(index);
    DWORD done = 0;
    return Transfer(pipe, true, &header, 1, &done);
}

// Device to host, until the device is unplugged, the simulator ends or the host is gone.
void BulkTcpToPipe(HANDLE pipe, TcpStream* tcp, const std::atomic<bool>* hostGone) {
    std::vector<uint8_t> buffer(65536);
    while (!Unplugged() && !*hostGone) {
        const int got = tcp->Receive(buffer.data(), buffer.size(), 50);
        if (got < 0)
            break;
        DWORD done = 0;
        if (got > 0 && !Transfer(pipe, true, buffer.data(), static_cast<DWORD>(got), &done))
            break;
    }
}

void BridgeBulk(HANDLE pipe, FakeUsbDevice device, size_t index) {
    BulkDevice& bulk = DeviceAt(g_BulkDevices, index);
    {
        std::lock_guard<std::mutex> guard(bulk.lock);
        if (bulk.busy) {
            SendIndex(pipe, kDeviceInUse);
            return;
        }
        bulk.busy = true;
    }
    auto release = [&bulk] {
        std::lock_guard<std::mutex> guard(bulk.lock);
        bulk.busy = false;
    };
    TcpStream tcp;
    if (!SendIndex(pipe, index) || !tcp.Connect(device.host, device.port)) {
        release();
        return;
    }
    std::mutex sendLock;
    std::atomic<bool> hostGone{false};
    std::thread in([&] {
        PipeToTcp(pipe, &tcp, &sendLock, false);
        // The host closed its handle (or the stream ended): the device is free for the next one
        // at once, while this bridge winds down.
        release();
        hostGone = true;
    });
    BulkTcpToPipe(pipe, &tcp, &hostGone);
    Disconnect(pipe);
    in.join();
}

// Reads the device's stream and hands every input report to each pipe open on it, until the
// device is unplugged, the simulator ends or the last pipe closes.
void HidReportPump(HidDevice* hid) {
    uint8_t payload[63];
    for (;;) {
        const int got = Unplugged() ? -1 : hid->tcp.Receive(payload, sizeof(payload), 50);
        std::lock_guard<std::mutex> guard(hid->lock);
        if (got < 0 || hid->pipes.empty()) {
            for (HANDLE pipe : hid->pipes) Disconnect(pipe);
            hid->tcp.Close();
            hid->connected = false;
            return;
        }
        if (got == 0)
            continue;
        uint8_t report[kHidReportSize] = {};
        report[1] = static_cast<uint8_t>(got);
        std::memcpy(report + 2, payload, static_cast<size_t>(got));
        for (HANDLE pipe : hid->pipes) {
            DWORD done = 0;
            Transfer(pipe, true, report, kHidReportSize, &done);
        }
    }
}

void BridgeHid(HANDLE pipe, FakeUsbDevice device, size_t index) {
    HidDevice& hid = DeviceAt(g_HidDevices, index);
    {
        std::lock_guard<std::mutex> guard(hid.lock);
        if (!SendIndex(pipe, index))
            return;
        if (!hid.connected) {
            if (!hid.tcp.Connect(device.host, device.port))
                return;
            hid.connected = true;
            std::thread(HidReportPump, &hid).detach();
        }
        hid.pipes.push_back(pipe);
    }
    PipeToTcp(pipe, &hid.tcp, &hid.sendLock, true);
    std::lock_guard<std::mutex> guard(hid.lock);
    hid.pipes.erase(std::find(hid.pipes.begin(), hid.pipes.end(), pipe));
    Disconnect(pipe);
}

void Bridge(HANDLE pipe, FakeUsbDevice device, size_t index) {
    if (device.hid)
        BridgeHid(pipe, device, index);
    else
        BridgeBulk(pipe, device, index);
    CloseHandle(pipe);
}

HANDLE NewInstance(const std::wstring& path) {
    return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 1 << 20, 1 << 20, 0,
                            nullptr);
}

// Accepts connections one after the other; `pipe` is the instance waiting for the next one.
void Serve(std::wstring path, FakeUsbDevice device, size_t index, HANDLE pipe) {
    for (; pipe != INVALID_HANDLE_VALUE; pipe = NewInstance(path)) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        BOOL connected = ConnectNamedPipe(pipe, &ov);
        DWORD ignored = 0;
        if (!connected && GetLastError() == ERROR_IO_PENDING)
            connected = GetOverlappedResult(pipe, &ov, &ignored, TRUE);
        else if (!connected && GetLastError() == ERROR_PIPE_CONNECTED)
            connected = TRUE;
        CloseHandle(ov.hEvent);
        if (!connected) {
            CloseHandle(pipe);
            continue;
        }
        std::thread(Bridge, pipe, device, index).detach();
    }
}

}  // namespace

std::wstring DevicePipePath(bool hid, size_t index) {
    static std::mutex lock;
    static std::set<std::wstring> served;
    wchar_t path[96];
    swprintf(path, 96, L"\\\\.\\pipe\\qlq-fake-%s-%lu-%u", hid ? L"hid" : L"usb",
             static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned>(index));
    std::lock_guard<std::mutex> guard(lock);
    if (served.empty()) {
        // The serving threads run on after the library frees this DLL; it stays loaded.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&DevicePipePath), &self);
    }
    if (served.insert(path).second) {
        const std::vector<FakeUsbDevice> devices = ConfiguredDevices(hid);
        if (index < devices.size())
            std::thread(Serve, std::wstring(path), devices[index], index, NewInstance(path)).detach();
    }
    return path;
}

bool ReadDeviceIndex(HANDLE file, size_t* index) {
    uint8_t header = 0;
    DWORD done = 0;
    if (!Transfer(file, false, &header, 1, &done))
        return false;
    *index = header;
    return true;
}

}  // namespace qlq::fake

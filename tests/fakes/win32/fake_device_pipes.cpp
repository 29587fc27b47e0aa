#include "fake_device_pipes.h"

#include <cstdio>
#include <cstring>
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

// Host to device: bulk bytes as they come; HID reports unwrapped to their payload.
void PipeToTcp(HANDLE pipe, TcpStream* tcp, bool hid) {
    std::vector<uint8_t> buffer(hid ? kHidReportSize : 1 << 20);
    DWORD got = 0;
    while (Transfer(pipe, false, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
        if (Unplugged())
            break;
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

// Device to host, until the device is unplugged or either side ends.
void TcpToPipe(HANDLE pipe, TcpStream* tcp, bool hid) {
    std::vector<uint8_t> buffer(65536);
    while (!Unplugged()) {
        const int got = tcp->Receive(buffer.data(), hid ? 63 : buffer.size(), 50);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        DWORD done = 0;
        if (hid) {
            uint8_t report[kHidReportSize] = {};
            report[1] = static_cast<uint8_t>(got);
            std::memcpy(report + 2, buffer.data(), static_cast<size_t>(got));
            if (!Transfer(pipe, true, report, kHidReportSize, &done))
                break;
        } else if (!Transfer(pipe, true, buffer.data(), static_cast<DWORD>(got), &done)) {
            break;
        }
    }
}

void Bridge(HANDLE pipe, FakeUsbDevice device, size_t index) {
    uint8_t header = static_cast<uint8_t>(index);
    DWORD done = 0;
    TcpStream tcp;
    if (Transfer(pipe, true, &header, 1, &done) && tcp.Connect(device.host, device.port)) {
        std::thread in(PipeToTcp, pipe, &tcp, device.hid);
        TcpToPipe(pipe, &tcp, device.hid);
        // Unplugged or the simulator ended: the host's pending I/O fails as on a removed device.
        DisconnectNamedPipe(pipe);
        CancelIoEx(pipe, nullptr);
        in.join();
    }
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

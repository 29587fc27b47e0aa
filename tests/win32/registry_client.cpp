// A J2534 application as Windows applications find their pass-thru drivers: it enumerates
// HKLM\SOFTWARE\PassThruSupport.04.04 in the registry view of its own bitness (RegEnumKeyExW),
// takes the entry whose Name is "Quillon Q4", loads the library its FunctionLibrary names and runs a
// session against the device at the data port string given as the argument.
//
//   registry_client.exe tcp://ADDRESS EXPECTED_LIBRARY_FILE_NAME
//
// Prints what it found and did; exit status 0 when the whole session worked.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/passthru_library.h"
#include "foundation/wide_string.h"
#include "qlq432/j2534.h"

// The records as every Windows J2534 application lays them out, in both bitnesses: `unsigned long`
// is 32 bits on Windows, so a message is 6 * 4 + 4128 bytes whether the application is 32- or 64-bit.
static_assert(sizeof(unsigned long) == 4, "unsigned long is 32 bits on Windows");
static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG as J2534 applications lay it out");

namespace {

struct Entry {
    std::string key, name, library;
    std::vector<std::string> protocols;
};

std::string ReadText(HKEY key, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return "";
    return qlq::WStringToUtf8(buffer);
}

std::vector<Entry> ListDrivers() {
    std::vector<Entry> entries;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\PassThruSupport.04.04", 0, KEY_READ, &root) !=
        ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        Entry entry{qlq::WStringToUtf8(name), ReadText(key, L"Name"), ReadText(key, L"FunctionLibrary"), {}};
        for (const wchar_t* protocol :
             {L"CAN", L"ISO15765", L"ISO9141", L"ISO14230", L"J1850VPW", L"J1850PWM", L"SCI_A_ENGINE",
              L"SCI_A_TRANS", L"SCI_B_ENGINE", L"SCI_B_TRANS"}) {
            DWORD value = 0, size = sizeof value, type = 0;
            if (RegQueryValueExW(key, protocol, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD && value == 1)
                entry.protocols.push_back(qlq::WStringToUtf8(protocol));
        }
        RegCloseKey(key);
        entries.push_back(entry);
    }
    RegCloseKey(root);
    return entries;
}

bool Check(const qlq::PassThruFunctions& api, const char* call, long status) {
    char text[80] = {};
    if (status == STATUS_NOERROR)
        return true;
    api.PassThruGetLastError(text);
    std::printf("FAIL: %s returned %ld (%s)\n", call, status, text);
    return false;
}

PASSTHRU_MSG CanMessage(uint8_t first, uint8_t second) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = CAN;
    const uint8_t bytes[] = {0, 0, 0x07, 0xE0, first, second};
    std::memcpy(msg.Data, bytes, sizeof bytes);
    msg.DataSize = sizeof bytes;
    return msg;
}

// Two messages written as one array come back as loopback echoes in one array: the library must
// step through both arrays with the application's record size, or the second message is garbage.
bool MessageArraysCrossTheLibrary(const qlq::PassThruFunctions& api, unsigned long device) {
    unsigned long channel = 0, filter = 0;
    PASSTHRU_MSG mask = CanMessage(0, 0), pattern = CanMessage(0, 0);
    mask.DataSize = pattern.DataSize = 4;
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST config{1, &loopback};
    if (!Check(api, "PassThruConnect(CAN)", api.PassThruConnect(device, CAN, 0, 500000, &channel)) ||
        !Check(api, "PassThruStartMsgFilter",
               api.PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter)) ||
        !Check(api, "PassThruIoctl(SET_CONFIG)", api.PassThruIoctl(channel, SET_CONFIG, &config, nullptr)))
        return false;
    PASSTHRU_MSG written[2] = {CanMessage(0x11, 0x22), CanMessage(0x33, 0x44)};
    unsigned long count = 2;
    if (!Check(api, "PassThruWriteMsgs", api.PassThruWriteMsgs(channel, written, &count, 500)))
        return false;
    std::vector<PASSTHRU_MSG> echoes;
    for (int round = 0; round < 10 && echoes.size() < 2; ++round) {
        PASSTHRU_MSG read[4] = {};
        unsigned long got = 4;
        const long status = api.PassThruReadMsgs(channel, read, &got, 100);
        if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT)
            return Check(api, "PassThruReadMsgs", status);
        for (unsigned long i = 0; i < got && i < 4; ++i)
            if (read[i].RxStatus & TX_MSG_TYPE)
                echoes.push_back(read[i]);
    }
    for (size_t i = 0; i < 2; ++i) {
        if (i >= echoes.size() || echoes[i].DataSize != written[i].DataSize ||
            std::memcmp(echoes[i].Data, written[i].Data, written[i].DataSize) != 0) {
            std::printf("FAIL: loopback echo %u of a two-message array differs from what was written\n",
                        static_cast<unsigned>(i + 1));
            return false;
        }
    }
    return Check(api, "PassThruDisconnect(CAN)", api.PassThruDisconnect(channel));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_client PORT EXPECTED_LIBRARY_FILE_NAME\n");
        return 2;
    }
    const std::string expected = argv[2];
    const Entry* found = nullptr;
    const std::vector<Entry> entries = ListDrivers();
    for (const Entry& entry : entries) {
        std::printf("driver: %s: Name \"%s\", FunctionLibrary \"%s\", protocols", entry.key.c_str(),
                    entry.name.c_str(), entry.library.c_str());
        for (const std::string& protocol : entry.protocols) std::printf(" %s", protocol.c_str());
        std::printf("\n");
        if (entry.name == "Quillon Q4")
            found = &entry;
    }
    if (!found) {
        std::printf("FAIL: no Quillon Q4 entry in HKLM\\SOFTWARE\\PassThruSupport.04.04 (%u-bit view)\n",
                    unsigned(sizeof(void*) * 8));
        return 1;
    }
    const std::string& library = found->library;
    if (library.size() < expected.size() ||
        library.compare(library.size() - expected.size(), expected.size(), expected) != 0 ||
        library[library.size() - expected.size() - 1] != '\\') {
        std::printf("FAIL: FunctionLibrary does not name %s\n", expected.c_str());
        return 1;
    }
    std::string error;
    const std::unique_ptr<qlq::PassThruLibrary> loaded = qlq::PassThruLibrary::Load(library, &error);
    if (!loaded) {
        std::printf("FAIL: %s\n", error.c_str());
        return 1;
    }
    const qlq::PassThruFunctions& api = loaded->api();
    std::string port = argv[1];
    unsigned long device = 0, channel = 0, voltage = 0;
    char firmware[80] = {}, dll[80] = {}, apiVersion[80] = {};
    if (!Check(api, "PassThruOpen", api.PassThruOpen(&port[0], &device)) ||
        !Check(api, "PassThruReadVersion", api.PassThruReadVersion(device, firmware, dll, apiVersion)) ||
        !Check(api, "PassThruIoctl(READ_VBATT)", api.PassThruIoctl(device, READ_VBATT, nullptr, &voltage)) ||
        !Check(api, "PassThruConnect", api.PassThruConnect(device, ISO15765, 0, 500000, &channel)) ||
        !Check(api, "PassThruDisconnect", api.PassThruDisconnect(channel)) ||
        !MessageArraysCrossTheLibrary(api, device) || !Check(api, "PassThruClose", api.PassThruClose(device)))
        return 1;
    std::printf(
        "session: %s loaded, firmware %s, library %s, API %s, battery %lu mV, ISO15765 channel 0x%08lX, "
        "two-message arrays loop back\n",
        library.c_str(), firmware, dll, apiVersion, voltage, channel);
    return 0;
}

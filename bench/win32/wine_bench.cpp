// The Windows build's figures: READ_VBATT round trips and 10,000-frame CAN writes through qlq432.dll
// under Wine, against the raw client doing the same over Winsock, both talking to one native q4sim
// (scripts/wine-e2e starts it; QLQ_Q4SIM_ADDRESS names it). The sides take turns, a fresh session
// each turn, so that load from the rest of the machine falls on both alike; each figure is the
// median of the turns, printed with its spread as "name library raw ratio min max".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_messages.h"
#include "common/passthru_library.h"
#include "foundation/byte_order.h"
#include "raw_client.h"

namespace qlq {
namespace {

constexpr int kTurns = 7;
constexpr int kRoundTrips = 2000;
constexpr uint32_t kFrames = 10000;
constexpr int kWritesPerTurn = 3;
constexpr uint32_t kCanBaud = 500000;
constexpr int kSimPort = 1302;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "wine_bench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class LibrarySession {
  public:
    LibrarySession(const PassThruFunctions& api, const std::string& address) : api_(api) {
        std::string port = "tcp://" + address;
        if (api_.PassThruOpen(&port[0], &device_) != STATUS_NOERROR)
            Fail("PassThruOpen " + port + " failed");
    }
    ~LibrarySession() { api_.PassThruClose(device_); }

    void ReadVBatt() {
        unsigned long millivolts = 0;
        if (api_.PassThruIoctl(device_, READ_VBATT, nullptr, &millivolts) != STATUS_NOERROR)
            Fail("READ_VBATT failed");
    }
    void ConnectCan() {
        if (api_.PassThruConnect(device_, CAN, 0, kCanBaud, &channel_) != STATUS_NOERROR)
            Fail("PassThruConnect failed");
    }
    void Write(std::vector<PASSTHRU_MSG>& records) {
        unsigned long count = records.size();
        if (api_.PassThruWriteMsgs(channel_, records.data(), &count, 0) != STATUS_NOERROR || count != records.size())
            Fail("PassThruWriteMsgs failed");
    }

  private:
    const PassThruFunctions& api_;
    unsigned long device_ = 0;
    unsigned long channel_ = 0;
};

class RawSession {
  public:
    explicit RawSession(const std::string& address) {
        std::string error;
        if (!client_.Open(address, kSimPort, &error))
            Fail(error);
    }
    void ReadVBatt() {
        std::vector<uint8_t> request;
        AppendBE32(request, client_.deviceId());
        AppendBE32(request, READ_VBATT);
        if (!client_.Call(kCmdPassThruIoctl, request))
            Fail("raw READ_VBATT failed");
    }
    void ConnectCan() {
        std::vector<uint8_t> connect;
        for (uint32_t word : {client_.deviceId(), uint32_t(CAN), 0u, kCanBaud}) AppendBE32(connect, word);
        if (!client_.Call(kCmdPassThruConnect, connect, &channel_))
            Fail("raw PASS_THRU_CONNECT failed");
    }
    // Flattens inside the timed part, as the library must.
    void Write(const std::vector<PASSTHRU_MSG>& records) {
        FlattenWriteRequests(channel_, records.data(), records.size(), requests_);
        for (const std::vector<uint8_t>& request : requests_) {
            uint32_t written = 0;
            if (!client_.Call(kCmdPassThruWriteMsgs, request, &written) || written != ReadBE32(request.data() + 4))
                Fail("raw PASS_THRU_WRITE_MSGS failed");
        }
    }

  private:
    RawClient client_;
    uint32_t channel_ = 0;
    std::vector<std::vector<uint8_t>> requests_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Prints one figure: per-item times of both sides and the library's time as a ratio to the raw one.
void Report(const char* name, const char* unit, double scale, const std::vector<double>& library,
            const std::vector<double>& raw) {
    std::vector<double> ratios;
    for (size_t i = 0; i < library.size(); ++i) ratios.push_back(library[i] / raw[i]);
    std::printf("%s %.2f%s %.2f%s %.3f %.3f %.3f\n", name, Median(library) * scale, unit, Median(raw) * scale, unit,
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace
}  // namespace qlq

int main() {
    using namespace qlq;
    const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
    if (address == nullptr)
        Fail("QLQ_Q4SIM_ADDRESS is not set; run under scripts/wine-e2e");
    std::string error;
    const auto library = PassThruLibrary::Load("qlq432.dll", &error);
    if (!library)
        Fail(error);
    const PassThruFunctions& api = library->api();
    std::vector<PASSTHRU_MSG> records = CanRecords(kFrames);

    std::vector<double> tripLib, tripRaw, writeLib, writeRaw;
    for (int turn = 0; turn < kTurns; ++turn) {
        // Alternate which side goes first.
        for (int side = 0; side < 2; ++side) {
            if ((side ^ (turn & 1)) == 0) {
                LibrarySession session(api, address);
                tripLib.push_back(Seconds([&] {
                    for (int i = 0; i < kRoundTrips; ++i) session.ReadVBatt();
                }) / kRoundTrips);
                session.ConnectCan();
                writeLib.push_back(Seconds([&] {
                    for (int i = 0; i < kWritesPerTurn; ++i) session.Write(records);
                }) / (kWritesPerTurn * double(kFrames)));
            } else {
                RawSession session(address);
                tripRaw.push_back(Seconds([&] {
                    for (int i = 0; i < kRoundTrips; ++i) session.ReadVBatt();
                }) / kRoundTrips);
                session.ConnectCan();
                writeRaw.push_back(Seconds([&] {
                    for (int i = 0; i < kWritesPerTurn; ++i) session.Write(records);
                }) / (kWritesPerTurn * double(kFrames)));
            }
        }
    }
    Report("read_vbatt_round_trip", "us", 1e6, tripLib, tripRaw);
    Report("write_10k_can_per_frame", "us", 1e6, writeLib, writeRaw);
    return 0;
}

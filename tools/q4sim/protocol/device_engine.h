#pragma once
// The simulated device as a whole: host bytes in, answer bytes out. It parses the host's packets,
// answers discovery, synchronisation, device information and PING itself, hands the PASS_THRU_
// commands to the J2534 side, keeps long commands alive with response-pending statuses (revision 4),
// sends out-of-band packets and applies the fault options to what it sends.
//
// Single-threaded: Receive and Poll run on the caller's thread; the output sink is called from
// inside them. Time comes only from the given clock, so a test drives it with a ManualClock.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/packet.h"
#include "q4sim/ecu/vehicle.h"
#include "q4sim/foundation/sim_clock.h"
#include "q4sim/foundation/sim_options.h"
#include "q4sim/protocol/command_reply.h"
#include "q4sim/protocol/faults.h"
#include "q4sim/protocol/packet_queue.h"
#include "q4sim/protocol/passthru_device.h"
#include "q4sim/vehicle/scheduler.h"

namespace qlq::sim {

constexpr uint64_t kPendingStatusIntervalUs = 300000;
constexpr uint32_t kSimCommTypes = 0x38;  // TCP 0x08, UDP 0x10, serial 0x20

class DeviceEngine {
  public:
    // Bytes for the host; endOfPacket marks the last piece of one packet (a UDP transport sends one
    // datagram per packet).
    using OutputSink = std::function<void(const uint8_t* bytes, size_t size, bool endOfPacket)>;
    using LogSink = std::function<void(const std::string& line)>;

    DeviceEngine(const DeviceOptions& options, const Clock& clock);
    ~DeviceEngine();

    void SetOutput(OutputSink sink) { output_ = std::move(sink); }
    void SetLog(LogSink sink) { log_ = std::move(sink); }

    void Receive(const uint8_t* bytes, size_t size);
    // Runs the vehicle up to the clock's time and answers whatever has become ready.
    void Poll();
    // Clock time at which Poll next has work (at most 100 ms ahead).
    uint64_t NextWakeUs() const;
    // A new host took over the link (a new TCP connection): the J2534 side is closed and the
    // receive queue emptied.
    void ResetSession();
    // Sends an unsequenced packet now (host messages and other device-initiated traffic).
    void SendOutOfBand(uint16_t command, const std::vector<uint8_t>& data);

    uint32_t revision() const { return revision_; }
    PassThruDevice& device() { return device_; }
    Vehicle& vehicle() { return vehicle_; }
    Scheduler& scheduler() { return scheduler_; }
    uint64_t packetsSent() const { return packetsSent_; }

  private:
    struct InFlight {
        CommandPacket request;
        std::unique_ptr<PendingCommand> work;
        uint64_t nextStatusUs;
        bool delayed;  // held back by the delay fault; its answer is not delayed again
    };
    struct LastAnswer {
        uint16_t sequence = 0;
        uint16_t command = 0;
        Reply reply;
        bool valid = false;
    };

    void HandlePacket(const CommandPacket& packet, bool checksumOk);
    void Execute(const CommandPacket& request);
    Outcome DeviceCommand(uint16_t command, const std::vector<uint8_t>& data);
    void Finish(const CommandPacket& request, Reply reply, bool mayDelay);
    void Emit(uint16_t sequence, uint16_t command, const std::vector<uint8_t>& data, bool isAnswer);
    void SendPendingStatus(const InFlight& flight);
    void RunQueued();
    void Log(const char* direction, uint16_t sequence, uint16_t command, const std::vector<uint8_t>& data);

    DeviceOptions options_;
    const Clock& clock_;
    Scheduler scheduler_;
    Vehicle vehicle_;
    PassThruDevice device_;
    FaultInjector faults_;
    PacketQueue queue_;
    OutputSink output_;
    LogSink log_;
    std::optional<InFlight> inFlight_;
    std::deque<CommandPacket> waiting_;
    LastAnswer last_;
    uint32_t revision_ = 1;
    uint64_t packetsSent_ = 0;
    uint64_t nextHostMessageUs_ = 0;
    std::vector<uint64_t> nextScheduledUs_;  // per DeviceOptions::scheduledPackets
};

}  // namespace qlq::sim

#pragma once
// Everything that makes one simulated device differ from another, and the program's own options.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::sim {

// Each rate is "one in N" packets (1 = every packet, 0 = off); the choice is drawn from a generator
// seeded with DeviceOptions::seed, so a run is reproducible.
struct FaultOptions {
    uint32_t dropResponse = 0;       // the answer is never sent (a retry gets it)
    uint32_t corruptCrc = 0;         // one byte of the answer is changed, so its CRC fails
    uint32_t junkBefore = 0;         // 1..16 noise bytes precede the answer
    uint32_t splitWrites = 0;        // the answer goes out in pieces of 1..7 bytes
    uint32_t unknownLength = 0;      // the answer uses the unknown-length form with escaped bytes
    uint32_t sequenceError = 0;      // a request is answered with ERROR_INVALID_SEQUENCE_NUMBER
    uint32_t transmissionError = 0;  // a request is answered with ERROR_RECEIVE_TIMEOUT
    uint32_t delayMs = 0;            // every answer is held back this long (pending statuses at rev 4)
    uint32_t silentAfter = 0;        // after this many packets the device sends nothing (0 = never)
    uint32_t delayOneIn = 0;         // with delayMs, only one answer in N is held back (0 = every one)
    uint32_t syncRevision = 0;       // SYNCHRONIZE is answered with this revision (0 = the agreed one)
    bool badPing = false;            // PING is echoed with its last byte changed
    uint32_t refusedPid = 0;         // the engine ECU refuses this supported mode 01 PID (0 = none)
    uint32_t stuckService = 0;       // the engine ECU never finishes this UDS service (0 = none)
    uint32_t stuckFlashBit = 0;      // bit 0 of the engine ECU's flash byte here stays 0 (0 = none)
    uint32_t failCommand = 0;        // requests with this command code are answered with failStatus,
    uint32_t failStatus = 7;         // and failText becomes the device's last-error text
    std::string failText;
};

// Where the vehicle's OBD-II ECUs are: every network (the default), or only one of them, as on a
// real car, so that a scan tool's protocol detection has one answer to find.
enum class ObdNetwork { kAll, kCan11, kCan29, kIso9141, kIso14230, kJ1850Vpw, kJ1850Pwm };

// A device-initiated, unsequenced packet sent every intervalMs.
struct ScheduledPacket {
    uint16_t command = 0;
    uint32_t intervalMs = 0;
    std::vector<uint8_t> data;
};

struct DeviceOptions {
    uint32_t revision = 4;              // highest byte-protocol revision the device agrees to (1..4)
    uint32_t deviceType = 0x3001;       // reported by DISCOVER and the product information
    uint32_t readMsgsResponseType = 0;  // from revision 3: 0 (status first) or 1 (list first)
    uint32_t outputFlattenType = 7;     // flatten type of returned messages: 0, 2, 4, 6 or 7
    uint32_t batteryMv = 12600;
    bool busTiming = true;  // frames take their real time on the bus
    bool traffic = false;   // background broadcast frames on CAN
    bool flood = false;     // numbered frames back to back on CAN: a full bus
    ObdNetwork obdNetwork = ObdNetwork::kAll;
    bool firstFrameIndication = true;  // ISO 15765 first frames are reported with START_OF_MESSAGE
    uint32_t seed = 1;
    uint32_t pendingFormat = 2;       // response-pending status data format (1 or 2)
    uint32_t rxQueueCapacity = 2048;  // messages per channel before ERR_BUFFER_OVERFLOW
    uint32_t txQueueCapacity = 256;   // messages per channel before ERR_BUFFER_FULL
    std::string hostMessage;          // HOST_MESSAGE text sent every hostMessageIntervalMs
    uint32_t hostMessageIntervalMs = 0;
    std::vector<ScheduledPacket> scheduledPackets;  // other out-of-band traffic
    std::string canLogPath;                         // every CAN frame as a candump log ("" = none)
    std::string stateFile;                          // kept for the device's persistent stores; unused so far
    uint32_t reformatMs = 15000;                    // how long reformatting the user data storage area takes
    uint32_t fleetIntervalMs = 500;                 // fleet-logger value packets per PID while streaming
    uint32_t vpwStatsRevision = 2;                  // revision of the J1850 VPW statistics answer (1 or 2)
    uint32_t lineSpeed = 0;                         // pty: bytes paced as a UART at this bit/s (0 = off)
    std::string firmwareVersion = "Q4SIM 1.4.2";
    std::string serialNumber = "Q4S000001";
    FaultOptions faults;
};

struct ProgramOptions {
    std::vector<std::string> tcpAddresses;  // serve TCP port 1302 on each
    std::vector<std::string> udpAddresses;  // serve UDP port 1302 on each
    std::vector<std::string> ptyLinks;      // a pseudo-terminal each, LINK made a symlink to it ("" = none)
    bool verbose = false;
    bool help = false;
    bool version = false;
    DeviceOptions device;
};

// Parses argv[1..]. On an error returns false with a one-line reason in `error`. Without any
// --tcp/--udp/--pty option the program serves TCP and UDP on 127.0.0.1.
bool ParseProgramOptions(int argc, const char* const* argv, ProgramOptions& options, std::string& error);

// The --help text.
std::string ProgramUsage();

}  // namespace qlq::sim

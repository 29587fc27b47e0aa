#pragma once
// What makes one simulated ECU differ from another: its identity texts, the OBD-II PIDs it
// supports and the trouble codes it keeps. The OBD-II and UDS services of an ECU share one profile,
// so that codes cleared through one are gone for the other.
#include <cstdint>
#include <string>
#include <vector>

namespace qlq::sim {

// A valid VIN: no I, O or Q, and position 9 holds the check digit of the other sixteen.
constexpr char kVehicleVin[] = "1L4SM4E28TA012345";

struct FreezeFrame {
    uint16_t dtc = 0;  // the code that stored it; 0 when none is stored
    uint16_t rpmTimes4 = 0;
    uint8_t speedKmh = 0;
    uint8_t coolantPlus40 = 0;
};

struct EcuProfile {
    std::string ecuName;        // mode 09 PID 0A: 4-character acronym, '-', name; 20 bytes padded with 0
    std::string calibrationId;  // 16 characters
    uint32_t cvn = 0;           // calibration verification number
    bool reportsVin = false;
    std::vector<uint8_t> pids;    // mode 01 PIDs (besides the support bitmaps)
    uint8_t refusedPid = 0;       // a supported PID answered with a negative response (0 = none)
    uint8_t stuckService = 0;     // a UDS service answered with "response pending" only (0 = none)
    uint32_t stuckFlashBit = 0;   // the flash byte whose bit 0 a download cannot set (0 = none)
    std::string partNumber;       // UDS 0xF187
    std::string serialNumber;     // UDS 0xF18C
    std::string softwareVersion;  // UDS 0xF195
    // Two-byte codes, P0301 = 0x0301.
    std::vector<uint16_t> storedDtcs;
    std::vector<uint16_t> pendingDtcs;
    std::vector<uint16_t> permanentDtcs;  // not cleared by a tester; the ECU itself clears them
    FreezeFrame freezeFrame;

    // Clears stored and pending codes and the freeze frame, as mode 04 and UDS 0x14 do.
    void ClearDtcs() {
        storedDtcs.clear();
        pendingDtcs.clear();
        freezeFrame = FreezeFrame{};
    }
};

// The engine control module (0x7E0/0x7E8) and the transmission (0x7E1/0x7E9).
EcuProfile EngineEcuProfile();
EcuProfile TransmissionEcuProfile();

}  // namespace qlq::sim

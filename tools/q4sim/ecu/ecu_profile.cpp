/*
 * Builds the starting data of the two simulated ECUs as plain values, so each caller gets its own
 * copy to change. Fields not set here keep the defaults of EcuProfile: the transmission starts
 * with no trouble codes and no freeze frame, and does not report a VIN.
 */
#include "q4sim/ecu/ecu_profile.h"

namespace qlq::sim {
namespace {

// The acronym in 4 bytes, '-', the name in 15 bytes.
std::string EcuName(const std::string& acronym, const std::string& name) {
    std::string text = acronym;
    // Zero bytes fill a short acronym, so the dash is always the fifth byte: "ECM" gives E, C, M,
    // 0, '-'.
    text.resize(4, '\0');
    text += '-';
    text += name;
    // Pads or cuts to 20 bytes; "TransmissionCtl" has 15 characters and fits exactly.
    text.resize(20, '\0');
    return text;
}

}  // namespace

EcuProfile EngineEcuProfile() {
    EcuProfile p;
    p.ecuName = EcuName("ECM", "EngineControl");
    p.calibrationId = "Q4SIMCAL00000001";
    p.cvn = 0x1A2B3C4D;
    p.reportsVin = true;
    p.pids = {0x04, 0x05, 0x0C, 0x0D, 0x0F, 0x11, 0x1C, 0x2F};
    p.partNumber = "Q4-ECU-0001";
    p.serialNumber = "Q4SIMECU0001";
    p.softwareVersion = "SW 2.1.0";
    p.storedDtcs = {0x0301, 0x0420};
    p.pendingDtcs = {0x0171};
    p.permanentDtcs = {0x0420};
    // Stored in wire form: 8600 quarter revolutions for 2150 rpm, 63 km/h, and 128 for 88 °C.
    p.freezeFrame = {0x0301, 2150 * 4, 63, 88 + 40};
    return p;
}

EcuProfile TransmissionEcuProfile() {
    EcuProfile p;
    p.ecuName = EcuName("TCM", "TransmissionCtl");
    p.calibrationId = "Q4SIMTCM00000007";
    p.cvn = 0x00C0FFEE;
    p.pids = {0x0D};
    p.partNumber = "Q4-TCM-0007";
    p.serialNumber = "Q4SIMTCM0007";
    p.softwareVersion = "SW 1.3.4";
    return p;
}

}  // namespace qlq::sim

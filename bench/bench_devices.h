#pragma once
// The two sides of every benchmark pair, each against a q4sim process of its own on its own loopback
// address (a TCP connection starts a new host session on the simulator, so the two cannot share one):
// the built shared library loaded as an application loads it, and the raw client.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_messages.h"
#include "common/passthru_library.h"
#include "device/passthru_msg.h"
#include "raw_client.h"
#include "support/q4sim_process.h"

namespace qlq {

// The library, loaded once per process.
const PassThruFunctions& Library();

class LibraryDevice {
  public:
    LibraryDevice() = default;
    ~LibraryDevice();
    LibraryDevice(const LibraryDevice&) = delete;
    LibraryDevice& operator=(const LibraryDevice&) = delete;

    // Starts q4sim with `simArgs` and opens the device through PassThruOpen; false with *error set.
    bool Start(const std::vector<std::string>& simArgs, std::string* error);
    // The same with the device behind the test's own libusb (tests/fakes, which the process must
    // find first through LD_LIBRARY_PATH), opened as "usb://1-4": the WinUSB port's whole path.
    bool StartOverFakeUsb(const std::vector<std::string>& simArgs, std::string* error);
    // Closes the device and opens it again on the same simulator (PassThruOpen reads the trace
    // settings of the environment each time).
    void Close();
    bool Open(std::string* error);
    // A CAN channel at 500 kbit/s; with `loopbackEverything` it gets LOOPBACK on and a pass filter that
    // lets every identifier through, so that each frame written comes back to be read.
    bool ConnectCan(bool loopbackEverything, std::string* error);

    unsigned long deviceId() const { return deviceId_; }
    unsigned long channelId() const { return channelId_; }

  private:
    Q4SimProcess sim_;
    std::string port_;  // the J2534 data port string opened
    unsigned long deviceId_ = 0;
    unsigned long channelId_ = 0;
    bool open_ = false;
};

class RawDevice {
  public:
    bool Start(const std::vector<std::string>& simArgs, std::string* error);
    bool ConnectCan(bool loopbackEverything, std::string* error);

    RawClient& client() { return client_; }
    uint32_t channelId() const { return channelId_; }

  private:
    Q4SimProcess sim_;
    RawClient client_;
    uint32_t channelId_ = 0;
};

// Resident set size of this process now, and its peak so far, in bytes (Linux /proc and getrusage).
uint64_t CurrentRss();
uint64_t PeakRss();

}  // namespace qlq

// libFuzzer target for driver descriptor files, which any program of the user may leave behind:
// arbitrary bytes through the JSON reader and the descriptor's checks must never crash, and a
// descriptor that was accepted must read back the same after being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/pass_thru_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A fixed home for "~/" in FUNCTION_LIB: the written-out descriptor holds the expanded path.
    const std::string home = "/home/fuzz";
    qlq::PassThruDriver driver;
    if (!qlq::ReadDriverDescriptor(text, home, driver).empty())
        return 0;
    qlq::PassThruDriver again;
    if (!qlq::ReadDriverDescriptor(qlq::DriverDescriptorJson(driver), home, again).empty() ||
        again.name != driver.name || again.vendor != driver.vendor || again.library != driver.library ||
        again.protocols != driver.protocols)
        std::abort();
    return 0;
}

/*
 * Turns environment variables into the device list, the unplugged state and one-shot transfer
 * faults of the fake USB libraries. Nothing is cached: each call reads the environment and files
 * again, so a test can change the files while it runs. A fault is used up by removing its file.
 */
#include "fake_usb_devices.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qlq::fake {

namespace {

// Empty parts between separators are kept, so "a::b" gives three parts, but "a:" gives one and an
// empty text none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

}  // namespace

std::vector<FakeUsbDevice> ConfiguredDevices(bool hid) {
    std::vector<FakeUsbDevice> devices;
    const char* text = std::getenv("QLQ_FAKE_USB_DEVICES");
    if (text == nullptr)
        return devices;
    for (const std::string& entry : Split(text, ';')) {
        const std::vector<std::string> fields = Split(entry, ':');
        // Skips incomplete entries, such as the empty one between two semicolons.
        if (fields.size() < 5)
            continue;
        FakeUsbDevice d;
        d.vendorId = static_cast<uint16_t>(std::strtoul(fields[0].c_str(), nullptr, 16));
        d.productId = static_cast<uint16_t>(std::strtoul(fields[1].c_str(), nullptr, 16));
        d.instance = fields[2];
        d.host = fields[3];
        // The simulator's address where the test runner picks it (scripts/wine-e2e).
        const char* address = std::getenv("QLQ_Q4SIM_ADDRESS");
        if (d.host == "@ADDRESS@" && address != nullptr)
            d.host = address;
        d.port = static_cast<uint16_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
        if (fields.size() > 5) {
            for (const std::string& option : Split(fields[5], ',')) {
                d.inOnly |= option == "inonly";
                // outreport64 alone also makes the device a HID one.
                d.hid |= option == "hid" || option == "outreport64";
                d.outReport64 |= option == "outreport64";
                d.flood |= option == "flood";
            }
        }
        if (d.hid == hid)
            devices.push_back(d);
    }
    return devices;
}

bool Unplugged() {
    const char* path = std::getenv("QLQ_FAKE_USB_UNPLUGGED");
    if (path == nullptr)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    // Only whether the file opens counts; its content is not read.
    std::fclose(file);
    return true;
}

std::string TakeInjectedFault(const char* direction) {
    const char* path = std::getenv("QLQ_FAKE_USB_FAULT");
    if (path == nullptr)
        return std::string();
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return std::string();
    // Reads at most 31 bytes, so the zeroed last byte still ends the string.
    char text[32] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    // A prefix test: "in-io" matches "in-" but not "out-". A fault of the other direction stays in
    // its file for a later transfer.
    if (std::string(text).rfind(direction, 0) != 0)
        return std::string();
    // Whoever removes it takes the fault: two transfers at once never both get it.
    if (std::remove(path) != 0)
        return std::string();
    // Trailing newlines and spaces go, so "in-io" written with a line end still equals the name
    // callers compare with.
    std::string fault(text, length);
    while (!fault.empty() && (fault.back() == '\n' || fault.back() == ' ')) fault.pop_back();
    return fault;
}

}  // namespace qlq::fake

#include "dataport/serial_port.h"

#include "dataport/data_port_log.h"
#include "dataport/open_failure.h"

namespace qlq {

namespace {
// The device path is built in a buffer of 260 characters with room for the "\\.\" prefix.
constexpr size_t kMaxPortNameLength = 255;
}  // namespace

bool CheckSerialPortName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxPortNameLength && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

bool PDataPortRs232::CheckOpenRequest(bool alreadyOpen, const std::string& name) {
    if (alreadyOpen) {
        DataPortLog("Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n");
        return false;
    }
    if (name.empty()) {
        DataPortLog("Port identifier is empty! Returning FALSE...\n");
        return false;
    }
    if (name.size() > kMaxPortNameLength) {
        DataPortLog("Port identifier is longer than %u characters! Returning FALSE...\n",
                    static_cast<unsigned>(kMaxPortNameLength));
        return false;
    }
    if (!CheckSerialPortName(name)) {
        DataPortLog("Port identifier \"%s\" is not a device name (it holds a path)! Returning FALSE...\n",
                    name.c_str());
        RecordDataPortOpenFailure("the serial port name holds a path");
        return false;
    }
    return true;
}

}  // namespace qlq

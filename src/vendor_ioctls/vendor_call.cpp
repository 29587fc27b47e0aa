#include "vendor_ioctls/vendor_call.h"

#include <cstdarg>
#include <cstring>

#include "device/ioctl_call.h"
#include "device/trace_pointer.h"
#include "foundation/byte_order.h"
#include "qlq432/j2534.h"

namespace qlq {

VendorCall::VendorCall(HBXJ2534Class& device, const char* method, uint32_t id, uint32_t ioctlId,
                       const void* input, const void* output)
    : device_(device),
      call_(device, method),
      method_(method),
      id_(id),
      ioctlId_(ioctlId),
      input_(input),
      output_(output) {
    device.Log("%s() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", method, id,
               ioctlId, TracePointer(input), TracePointer(output));
}

bool VendorCall::CheckDevice() {
    return call_.CheckOpen() && call_.CheckDeviceId(id_);
}

bool VendorCall::CheckChannel() {
    return call_.CheckOpen() && call_.CheckChannelId(id_);
}

void VendorCall::SendingLine() {
    device_.Log("%s() Sending PASS_THRU_IOCTL command...", method_);
}

RequestBuilder VendorCall::Request(std::initializer_list<uint32_t> payload) {
    return BeginIoctlRequest(call_, id_, ioctlId_, payload);
}

const CommandPacketView* VendorCall::Exchange(size_t minimumLength, uint32_t responseTimeoutMs) {
    return IoctlExchange(call_, minimumLength, responseTimeoutMs);
}

const CommandPacketView* VendorCall::Send(std::initializer_list<uint32_t> payload, size_t minimumLength,
                                          uint32_t responseTimeoutMs) {
    SendingLine();
    Request(payload);
    return Exchange(minimumLength, responseTimeoutMs);
}

void VendorCall::SuccessLine() {
    device_.Log("%s() Successfully performed IOCTL for IoctlID = 0x%02X!", method_, ioctlId_);
}

void VendorCall::Line(const char* format, ...) {
    if (!device_.GetTrace().Enabled())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    device_.Log("%s() %s", method_, text.c_str());
}

uint32_t VendorCall::Fail(uint32_t status, const std::string& line, const std::string& text) {
    return call_.Fail(status, line, text);
}

uint32_t VendorCall::FailNamed(uint32_t status, const char* what, const std::string& text) {
    return call_.Fail(status, Format("%s() %s!", method_, what), text);
}

uint32_t VendorCall::UnsupportedRevision(const char* text) {
    return FailNamed(ERR_FAILED, "Unsupported struct revision", text);
}

bool ResponseReader::Word(uint32_t& value) {
    if (Remaining() < 4) {
        position_ = data_.size();
        return false;
    }
    value = ReadBE32(data_.data() + position_);
    position_ += 4;
    return true;
}

bool ResponseReader::Text(uint8_t* field, size_t capacity) {
    const uint8_t* begin = data_.data() + position_;
    const void* zero = Remaining() > 0 ? std::memchr(begin, 0, Remaining()) : nullptr;
    if (zero == nullptr) {
        position_ = data_.size();
        return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - begin);
    std::memcpy(field, begin, length < capacity ? length : capacity - 1);
    position_ += length + 1;
    return true;
}

std::string FieldText(const uint8_t* field, size_t capacity) {
    const void* zero = std::memchr(field, 0, capacity);
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : capacity;
    return std::string(reinterpret_cast<const char*>(field), length);
}

}  // namespace qlq

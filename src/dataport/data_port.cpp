#include "dataport/data_port.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "dataport/data_port_log.h"
#include "foundation/platform/system_error.h"
#include "foundation/recursive_lock.h"

namespace qlq {

namespace {

// Installed by the front end's open and close, which may run on different threads for different
// devices while ports of other devices are tracing: callback and context are one value, read and
// written whole under the lock. The flag lets an untraced port skip the lock. Neither has a
// destructor, so ports closed by the unload hook after the statics are gone still find them.
PRecursiveLock g_LogLock;
PTraceSink g_Log;  // g_LogLock
std::atomic<bool> g_LogOn{false};

constexpr uint32_t kMaxSingleLineDump = 32;
constexpr uint32_t kRowBytes = 16;

bool IsPrintable(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x7F;
}

void SendLine(const PTraceSink& sink, std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    sink.Line(line);
}

// The bytes from buffer[offset] on as printable characters (others as '.'), `count` of them, a
// space for each position beyond `length`, and a '-' before the ninth when `split`.
void AppendPrintable(LineBuilder& line, const uint8_t* buffer, uint32_t offset, uint32_t count,
                     uint32_t length, bool split) {
    for (uint32_t j = 0; j < count; ++j) {
        if (split && j == 8)
            line.Append('-');
        if (offset + j >= length) {
            line.Append(' ');
        } else {
            const uint8_t byte = buffer[offset + j];
            line.Append(IsPrintable(byte) ? static_cast<char>(byte) : '.');
        }
    }
}

// A dump of at most kMaxSingleLineDump bytes: one line.
void BuildShortDump(LineBuilder& line, std::string_view portName, std::string_view label,
                    const uint8_t* buffer, uint32_t length) {
    line.Append(portName);
    line.Append(": ");
    line.Append(label);
    line.Append(": BUF:");
    for (uint32_t i = 0; i < length; ++i) {
        line.Append(" 0x");
        line.AppendHexByte(buffer[i]);
    }
    line.Append(" [");
    AppendPrintable(line, buffer, 0, length, length, false);
    line.AppendFormat("] %u bytes total\n", length);
}

// A short dump as the trace keeps it until it writes the line: the sizes of the port name and the
// label (a byte each), the two, then the bytes dumped.
void RenderShortDump(std::string& out, std::string_view kept) {
    if (kept.size() < 2)
        return;
    const size_t portSize = uint8_t(kept[0]);
    const size_t labelSize = uint8_t(kept[1]);
    if (kept.size() - 2 < portSize + labelSize)
        return;
    const std::string_view bytes = kept.substr(2 + portSize + labelSize);
    LineBuilder line;
    BuildShortDump(line, kept.substr(2, portSize), kept.substr(2 + portSize, labelSize),
                   reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    out.append(line.View());
}

// Hands a short dump to a trace that builds its line later; false when the caller is to build it.
bool KeepShortDump(const PTraceSink& sink, std::string_view portName, std::string_view label,
                   const uint8_t* buffer, uint32_t length) {
    constexpr size_t kMaxNameSize = 255;
    if (portName.size() > kMaxNameSize || label.size() > kMaxNameSize)
        return false;
    char kept[2 + 2 * kMaxNameSize + kMaxSingleLineDump];
    kept[0] = char(portName.size());
    kept[1] = char(label.size());
    std::memcpy(kept + 2, portName.data(), portName.size());
    std::memcpy(kept + 2 + portName.size(), label.data(), label.size());
    if (length != 0)
        std::memcpy(kept + 2 + portName.size() + label.size(), buffer, length);
    return sink.Keep(&RenderShortDump, std::string_view(kept, 2 + portName.size() + label.size() + length),
                     true);
}

void DumpHexRows(const PTraceSink& sink, const char* portName, const uint8_t* buffer, uint32_t length) {
    for (uint32_t offset = 0; offset < length; offset += kRowBytes) {
        LineBuilder row;
        row.AppendFormat("%s: %04X:", portName, offset);
        for (uint32_t j = 0; j < kRowBytes; ++j) {
            row.Append(j == 0 ? '\t' : (j == 8 ? '-' : ' '));
            if (offset + j < length)
                row.AppendHexByte(buffer[offset + j]);
            else
                row.Append("  ");
        }
        row.Append("\t[");
        AppendPrintable(row, buffer, offset, kRowBytes, length, true);
        row.Append(']');
        SendLine(sink, row.View());
    }
}

}  // namespace

void SetDataPortLogCallback(PTraceCallback callback, void* context) {
    std::lock_guard<PRecursiveLock> guard(g_LogLock);
    g_Log = PTraceSink{callback, callback ? context : nullptr, 0};
    g_LogOn.store(callback != nullptr, std::memory_order_release);
}

PTraceSink GetDataPortLog() {
    if (!g_LogOn.load(std::memory_order_acquire))
        return PTraceSink{};
    std::lock_guard<PRecursiveLock> guard(g_LogLock);
    return g_Log;
}

bool DataPortLogEnabled() {
    return g_LogOn.load(std::memory_order_acquire);
}

namespace {

// One line to the data port log, with the system's text for *error after it when there is one.
void SendFormatted(const uint32_t* error, const char* format, va_list args) {
    const PTraceSink sink = GetDataPortLog();
    if (!sink.Enabled())
        return;
    if (error != nullptr && *error != 0) {
        SendLine(sink, platform::WithSystemErrorText(FormatV(format, args), *error));
        return;
    }
    if (sink.Record(format, args, true))
        return;
    // The common line is formatted on the stack, without an allocation.
    char stack[512];
    std::string spill;
    SendLine(sink, FormatVInto(stack, sizeof stack, &spill, format, args));
}

}  // namespace

void DataPortLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SendFormatted(nullptr, format, args);
    va_end(args);
}

void DataPortLogSystemError(uint32_t error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SendFormatted(&error, format, args);
    va_end(args);
}

void DumpDataPortBuffer(const char* portName, const char* label, const uint8_t* buffer, uint32_t length) {
    const PTraceSink sink = GetDataPortLog();
    if (!sink.Enabled())
        return;
    if (length <= kMaxSingleLineDump) {
        if (!KeepShortDump(sink, portName, label, buffer, length)) {
            LineBuilder line;
            BuildShortDump(line, portName, label, buffer, length);
            SendLine(sink, line.View());
        }
        return;
    }
    LineBuilder head;
    head.AppendFormat("%s: %s: BUF:", portName, label);
    SendLine(sink, head.View());
    DumpHexRows(sink, portName, buffer, length);
    LineBuilder total;
    total.AppendFormat("%s:\t\t%u bytes total", portName, length);
    SendLine(sink, total.View());
}

PDataPort::PDataPort(uint32_t flags) : flags_(flags) {
    if (flags & DATAPORT_NO_ASYNC_IO)
        DataPortLog("WARNING: Asynchronous data port I/O has been disabled!");
}

bool PDataPort::ReadAndTrace(uint8_t* buffer, uint32_t capacity, uint32_t* received, uint32_t timeoutMs) {
    if (!Read(buffer, capacity, received, timeoutMs))
        return false;
    // A successful read of 0 bytes is dumped too, as an empty "[]" with "0 bytes total".
    if (DataPortLogEnabled())
        DumpDataPortBuffer(GetPortName().c_str(), "RECV", buffer, *received);
    return true;
}

bool PDataPort::WriteAndTrace(const uint8_t* buffer, uint32_t length) {
    if (!Write(buffer, length))
        return false;
    if (DataPortLogEnabled())
        DumpDataPortBuffer(GetPortName().c_str(), "SENT", buffer, length);
    return true;
}

bool PDataPort::FlushAndTrace() {
    // Announced before the flush runs, so the line appears whether or not the flush succeeds.
    if (DataPortLogEnabled())
        DataPortLog("%s: Flushing data port...\n", GetPortName().c_str());
    return Flush();
}

}  // namespace qlq

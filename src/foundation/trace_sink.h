#pragma once
// The trace sink that the front end installs in every device instance and data port.
// A line is formatted only when a callback is installed, so an untraced call formats no text.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/format.h"

namespace qlq {

// Receives one complete trace line (UTF-8, no line end). Called under the caller's own lock;
// the callee serialises writes to the trace file itself.
using PTraceCallback = void (*)(void* user, std::string_view line);

struct PTraceSink {
    PTraceCallback callback = nullptr;
    void* user = nullptr;
    uint32_t flags = 0;  // trace flag bits: which optional dumps are wanted

    bool Enabled() const { return callback != nullptr; }
    bool Wants(uint32_t flag) const { return callback != nullptr && (flags & flag) != 0; }

    void Line(std::string_view line) const {
        if (callback)
            callback(user, line);
    }
    void Write(const char* format, ...) const QLQ_PRINTF(2, 3) {
        if (!callback)
            return;
        char stack[512];
        std::string spill;
        va_list args;
        va_start(args, format);
        callback(user, FormatVInto(stack, sizeof stack, &spill, format, args));
        va_end(args);
    }
};

}  // namespace qlq

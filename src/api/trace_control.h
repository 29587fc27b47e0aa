#pragma once
// Switching the trace log on and off: what PassThruOpen does with the trace settings, and what
// PassThruClose does after the device is closed.
#include <cstdint>
#include <functional>

#include "trace/trace_config.h"
#include "api/trace_log.h"
#include "foundation/trace_sink.h"

namespace qlq {

// Where the trace log's callback goes.
struct TraceTargets {
    // The front end and every device instance (a null callback removes it: user value 0, flags 0).
    std::function<void(PTraceCallback callback, void* user, uint32_t flags)> setTraceCallback;
    // The data ports.
    std::function<void(PTraceCallback callback, void* user)> setDataPortCallback;
    // Where a trace that cannot start says why, once per cause (the process's standard error).
    std::function<void(const std::string& text)> report;
};

// Tracing off: the file is closed and every callback removed. Tracing on: unless a file is open
// already (it stays in use), the keys are set and the named file, or else the next free numbered
// file in `directory`, is opened; then "CRASH" mode, the flags (a bad text is traced and gives 1,
// as are bad key settings, never with the key values), the callbacks and the three header lines.
// When every numbered name is taken the trace cannot start: that is reported once, not at every
// open, until a numbered file opens again. A trace ini that is there but was refused is named with
// the reason in the trace, or reported when there is no trace.
void ApplyTraceSettings(const TraceSettings& settings, const std::string& directory, TraceLog& log,
                        const TraceTargets& targets);

// Closes the file, then removes every callback.
void ShutDownTrace(TraceLog& log, const TraceTargets& targets);

}  // namespace qlq

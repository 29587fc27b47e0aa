/*
 * Hands the trace control code the same pair of callback setters, front end and data ports, both
 * when tracing is configured and when it is stopped.
 */
#include "api/trace_switch.h"

#include "api/trace_control.h"
#include "dataport/data_port.h"
#include "foundation/time_text.h"

namespace qlq {

namespace {

TraceTargets TargetsOf(FrontEnd& frontEnd) {
    // The lambda holds frontEnd by reference, so the targets must not outlive it.
    return {[&frontEnd](PTraceCallback callback, void* user, uint32_t flags) {
                frontEnd.SetTraceCallback(callback, user, flags);
            },
            SetDataPortLogCallback};
}

}  // namespace

void ConfigureTracing(FrontEnd& frontEnd) {
    ApplyTraceSettings(ReadTraceSettings(), GetTempDirectory(), TheTraceLog(), TargetsOf(frontEnd));
}

void StopTracing(FrontEnd& frontEnd) {
    ShutDownTrace(TheTraceLog(), TargetsOf(frontEnd));
}

}  // namespace qlq

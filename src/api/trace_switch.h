#pragma once
// Switching the trace on and off around PassThruOpen and PassThruClose.
#include "api/front_end_instance.h"

namespace qlq {

// Applies the trace configuration at the start of every PassThruOpen: reads the switches from the
// environment or the ini file and opens the trace log, or closes it and removes every callback.
// Returns the last-error text of a trace ini that is there but was refused, else "".
std::string ConfigureTracing(FrontEnd& frontEnd);

// Stops tracing at the PassThruClose that leaves no device open: the trace file is closed and the
// callbacks of the front end and of the data ports are removed. While any device stays open its
// trace goes on.
void StopTracing(FrontEnd& frontEnd);

}  // namespace qlq

#pragma once
// Switching the trace on and off around PassThruOpen and PassThruClose.
#include "api/front_end_instance.h"

namespace qlq {

// Applies the trace configuration at the start of every PassThruOpen: reads the switches from the
// environment or the ini file and opens the trace log, or closes it and removes every callback.
void ConfigureTracing(FrontEnd& frontEnd);

// Stops tracing at every PassThruClose: the trace file is closed and the callbacks of the front end, of every
// open device instance and of the data ports are removed, so the devices that stay open stop tracing too.
void StopTracing(FrontEnd& frontEnd);

}  // namespace qlq

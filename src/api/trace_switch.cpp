#include "api/trace_switch.h"

#include "dataport/data_port.h"

namespace qlq {

void ConfigureTracing(FrontEnd& frontEnd) {
    StopTracing(frontEnd);
}

void StopTracing(FrontEnd& frontEnd) {
    frontEnd.SetTraceCallback(nullptr, nullptr, 0);
    SetDataPortLogCallback(nullptr, nullptr);
}

}  // namespace qlq

#pragma once
// Writing to the process-wide data port log. Every transport's trace line goes through here, so a
// line is formatted only while a sink is installed.
#include <cstdint>

#include "foundation/format.h"

namespace qlq {

// Formats one line and hands it to the data port log without its trailing line end. Does nothing
// (formats nothing) when no sink is installed.
void DataPortLog(const char* format, ...) QLQ_PRINTF(1, 2);

// DataPortLog for a failing system call: the line as formatted, then the system's own text for
// `error` (an errno or GetLastError value) after it. Error 0 (the system gave no number: the failure
// was the caller's own) writes the line alone.
void DataPortLogSystemError(uint32_t error, const char* format, ...) QLQ_PRINTF(2, 3);

// True while a data port log sink is installed.
bool DataPortLogEnabled();

// Dumps `length` bytes of `buffer` to the data port log under `label` ("SENT" or "RECV"), prefixed
// with the port name. Does nothing when no sink is installed.
void DumpDataPortBuffer(const char* portName, const char* label, const uint8_t* buffer, uint32_t length);

}  // namespace qlq

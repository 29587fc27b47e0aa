#pragma once
// The IOCTL argument records as the device methods see them. The application's SCONFIG,
// SCONFIG_LIST and SBYTE_ARRAY use `unsigned long` fields (64-bit on LP64 Linux); the exports
// convert them to these 32-bit forms before the call and copy the results back after it.
//
// What pInput and pOutput of HBXJ2534Class::PassThruIoctl point to, per IoctlID:
//
//   IoctlID                              pInput              pOutput
//   GET_CONFIG                   0x01    SConfigList* (in/out: Parameter echoed, Value filled)  unused
//   SET_CONFIG                   0x02    SConfigList* (in)   unused
//   READ_VBATT                   0x03    unused              uint32_t* (out, millivolts)
//   FIVE_BAUD_INIT               0x04    SByteArray* (in, 1 byte: ECU address)
//                                                            SByteArray* (out: NumOfBytes 0..2 set by the
//                                                            caller and left unchanged; BytePtr[0..] filled)
//   FAST_INIT                    0x05    PassThruMsg* or NULL (in)   PassThruMsg* or NULL (out)
//   CLEAR_TX_BUFFER .. CLEAR_FUNCT_MSG_LOOKUP_TABLE  0x07..0x0B   unused   unused
//   ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0C,
//   DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0D   SByteArray* (in)   unused
//   READ_PROG_VOLTAGE            0x0E    unused              uint32_t* (out, millivolts)
//   vendor IDs 0xF0AB0001..0xF0AB0053    the vendor records of include/qlq432, passed unchanged
//                                        (their layout is fixed 32-bit on every platform)
//
// A NULL pointer is passed on as NULL: the handlers refuse it with their own status and text; an
// SConfigList with NumOfParams above 0 keeps a NULL ConfigPtr NULL, so that it is refused too.
// Results are copied back whatever the status: GET_CONFIG fills the entries before a refused
// parameter (Parameter and Value both), FAST_INIT's output record is undefined after a failure.
#include <cstdint>

namespace qlq {

struct SConfig {
    uint32_t Parameter = 0;
    uint32_t Value = 0;
};

struct SConfigList {
    uint32_t NumOfParams = 0;
    SConfig* ConfigPtr = nullptr;
};

struct SByteArray {
    uint32_t NumOfBytes = 0;
    uint8_t* BytePtr = nullptr;
};

}  // namespace qlq

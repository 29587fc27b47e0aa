#pragma once
// The library's one front end, over the real device instance.
#include "api/front_end.h"
#include "api/ioctl_dispatch.h"
#include "device/hbxj2534_class.h"
#include "j2534/j2534_operations.h"

namespace qlq {

using FrontEnd = BasicFrontEnd<HBXJ2534Class>;

// Created at first use and kept until the library is unloaded, so that the unload close loop never
// meets a destroyed registry, whatever order the run time tears the module down in.
FrontEnd& TheFrontEnd();
bool FrontEndExists();
// Only the unload hook calls this, after the last device was closed.
void ReleaseFrontEndAtUnload();

// Held by every exported call for as long as it runs: the unload frees nothing that a call still
// running (on a thread of an application that is ending meanwhile) goes on to use.
class ExportedCall {
  public:
    ExportedCall();
    ~ExportedCall();
    ExportedCall(const ExportedCall&) = delete;
    ExportedCall& operator=(const ExportedCall&) = delete;

    // Exported calls running now.
    static long Running();
};

}  // namespace qlq

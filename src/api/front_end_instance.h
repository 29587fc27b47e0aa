#pragma once
// The library's one front end, over the real device instance.
#include "api/front_end.h"
#include "device/hbxj2534_class.h"

namespace qlq {

using FrontEnd = BasicFrontEnd<HBXJ2534Class>;

// Created at first use and kept until the process ends, so that the unload close loop and any late
// call never meet a destroyed registry, whatever order the run time tears the module down in.
FrontEnd& TheFrontEnd();

}  // namespace qlq

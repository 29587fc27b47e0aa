/*
 * Holds the single front end inside one module object; these functions reach it, release it and
 * report its existence.
 */
#include "api/front_end_instance.h"

#include "api/module_object.h"

namespace qlq {

namespace {
ModuleObject<FrontEnd> g_frontEnd;
}  // namespace

FrontEnd& TheFrontEnd() {
    return g_frontEnd.Get();
}

void ReleaseFrontEndAtUnload() {
    g_frontEnd.Release();
}

bool FrontEndExists() {
    return g_frontEnd.Exists();
}

}  // namespace qlq

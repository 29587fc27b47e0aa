#include "api/front_end_instance.h"

#include <atomic>

#include "api/module_object.h"
#include "foundation/platform/thread_runtime.h"

namespace qlq {

namespace {
ModuleObject<FrontEnd> g_frontEnd;
std::atomic<long> g_runningCalls{0};  // trivially destructible: still there for the unload hook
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

ExportedCall::ExportedCall() {
    g_runningCalls.fetch_add(1, std::memory_order_acq_rel);
}

ExportedCall::~ExportedCall() {
    // The application's thread may outlive the library; it leaves each call with nothing of the
    // library's runtimes held for it.
    platform::ReleaseThreadRuntimeData();
    g_runningCalls.fetch_sub(1, std::memory_order_acq_rel);
}

long ExportedCall::Running() {
    return g_runningCalls.load(std::memory_order_acquire);
}

}  // namespace qlq

// The file layer's number for the calling thread's latest failure, kept once for both platforms'
// implementations of it.
#include "foundation/platform/file_system.h"
#include "foundation/platform/thread_slot.h"

namespace qlq::platform {
namespace {

ThreadSlot g_lastFileError;

}  // namespace

uint32_t LastFileError() {
    return static_cast<uint32_t>(g_lastFileError.Get());
}

void KeepFileError(uint32_t code) {
    g_lastFileError.Set(code);
}

}  // namespace qlq::platform

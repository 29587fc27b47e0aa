#include "foundation/platform/thread_runtime.h"

namespace qlq::platform {

// The C library frees its per-thread data itself, at the thread's end or the library's unload.
void ReleaseThreadRuntimeData() noexcept {}

}  // namespace qlq::platform

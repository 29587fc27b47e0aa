#pragma once
// The unload's side of the library's threads on Windows (detached_thread.h).

namespace qlq {

// The unload has begun (DllMain, under the loader lock, where no thread can start or end): from now
// on the library starts no thread and waits for none.
void MarkModuleUnloading();

}  // namespace qlq

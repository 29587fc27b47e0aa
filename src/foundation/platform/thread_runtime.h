#pragma once
// What the language runtimes linked into the library keep for a thread they did not start.

namespace qlq::platform {

// Releases what the runtimes of this module keep for the calling thread, as they do when it ends
// while the module is loaded. On Windows the statically linked threads runtime gives a thread it
// did not start (the application's, CreateThread's) a record with a duplicated thread handle and an
// event the first time the thread needs one (a function's static initialised, a wait), and frees it
// only in the module's thread-detach callback, which a thread that outlives the module never gets:
// every load and free of the DLL left it behind. Called at the end of every exported call, by the
// library's own threads before they free the module, and by the unload. A no-op on POSIX.
void ReleaseThreadRuntimeData() noexcept;

}  // namespace qlq::platform

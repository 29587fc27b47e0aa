#pragma once
// The lock of every shared object: re-entrant for its owning thread, always taken with
// std::lock_guard so that each exit path releases it.
#include <mutex>

namespace qlq {

using PRecursiveLock = std::recursive_mutex;

}  // namespace qlq

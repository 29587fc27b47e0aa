#pragma once
// Argument lines show pointers as 32-bit hex values, as the 32-bit product prints them; on a
// 64-bit build only the low half is shown, which is enough to tell NULL and distinct records apart.
#include <cstdint>

namespace qlq {

inline uint32_t TracePointer(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace qlq

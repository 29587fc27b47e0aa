#pragma once
// The product name that PassThruReadVersion appends to the library's version text.
#include <cstdint>

namespace qlq {

constexpr char kProductName[] = "Quillon Q4";

// After a successful read, appends " (Quillon Q4)" to the 80-byte DLL version buffer as far as it fits:
// a text of 79 characters or more is left as it is, and the result never exceeds 79 characters.
void AppendProductName(uint32_t status, char* pDllVersion);

}  // namespace qlq

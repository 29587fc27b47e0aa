/*
 * Appends the product name in place to a version text the caller's buffer already holds.
 */
#include "api/product_name.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/format.h"
#include "qlq432/j2534.h"

namespace qlq {

void AppendProductName(uint32_t status, char* pDllVersion) {
    constexpr size_t kLast = J2534_TEXT_BUFFER_SIZE - 1;
    if (status != STATUS_NOERROR || !pDllVersion)
        return;
    const size_t length = strnlen(pDllVersion, J2534_TEXT_BUFFER_SIZE);
    if (length >= kLast)
        return;
    const std::string suffix = Format(" (%s)", kProductName);
    // With 70 characters present, 9 of the suffix's 13 fit: " (Quillon" is copied and the
    // terminator lands on index 79.
    const size_t count = std::min(suffix.size(), kLast - length);
    std::memcpy(pDllVersion + length, suffix.data(), count);
    pDllVersion[length + count] = '\0';
    pDllVersion[kLast] = '\0';
}

}  // namespace qlq

#include "device/platform/section_name.h"

namespace qlq::platform {

// Windows section names take any text, so other programs find the section by the product name itself.
std::string SharedSectionName(const std::string& productName) {
    return productName;
}

}  // namespace qlq::platform

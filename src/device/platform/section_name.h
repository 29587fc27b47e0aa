#pragma once
#include <string>

namespace qlq::platform {

// The name under which the operating system knows a shared-memory section of the given product name
// ("Orvane-J2534: com://COM3"). Pure; never fails.
std::string SharedSectionName(const std::string& productName);

}  // namespace qlq::platform

#pragma once
// The running engine behind the ECUs: values that change with time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qlq::sim {

class EngineModel {
  public:
    // Idle around 800 rpm with a slow wave up to 2400, speed following it, coolant warming up.
    double RpmAt(uint64_t us) const { return 1600 - 800 * std::cos(double(us) / 4e6); }
    double SpeedKmhAt(uint64_t us) const { return (RpmAt(us) - 800) / 20.0; }
    int CoolantCAt(uint64_t us) const { return int(std::min(90.0, 20.0 + double(us) / 2e6)); }
    int IntakeCAt(uint64_t) const { return 25; }
    double LoadPercentAt(uint64_t us) const { return 20 + RpmAt(us) / 60.0; }
    double ThrottlePercentAt(uint64_t us) const { return 12 + (RpmAt(us) - 800) / 40.0; }
    double FuelPercent() const { return 62.5; }
};

}  // namespace qlq::sim

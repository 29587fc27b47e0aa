/*
 * Stores a bounded series of chart points, turns growing counters into rates and picks a round
 * axis limit.
 */
#include "sample_history.h"

#include <algorithm>
#include <cmath>

namespace qlq::config {

void SampleSeries::Add(double value) {
    points_.push_back(value);
    while (points_.size() > capacity_) points_.pop_front();
}

double SampleSeries::Largest() const {
    return points_.empty() ? 0 : *std::max_element(points_.begin(), points_.end());
}

std::optional<double> CounterRate::Next(uint32_t total, double secondsSincePrevious) {
    const std::optional<uint32_t> previous = previous_;
    previous_ = total;
    // The base is already replaced here, so the next call measures from this total even when this
    // one gives no rate.
    if (!previous || total < *previous || secondsSincePrevious <= 0)
        return std::nullopt;
    return (total - *previous) / secondsSincePrevious;
}

double AxisTop(double largest) {
    // Written this way round so that NaN also gives 1.
    if (!(largest > 0))
        return 1;
    // Starts at the power of ten at or below the value: 37 tries 10, 20 and 50 and returns 50,
    // while 70 moves on to 100.
    double power = std::pow(10.0, std::floor(std::log10(largest)));
    for (;;) {
        for (double step : {1.0, 2.0, 5.0})
            if (step * power >= largest)
                return step * power;
        power *= 10;
    }
}

}  // namespace qlq::config

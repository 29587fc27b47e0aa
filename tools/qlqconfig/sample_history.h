#pragma once
// The recent history of a few measured values, for the bus page's charts: counters read from the
// device are turned into rates, and each series keeps its last points.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qlq::config {

class SampleSeries {
  public:
    SampleSeries(std::string name, size_t capacity) : name_(std::move(name)), capacity_(capacity) {}

    void Add(double value);
    void Clear() { points_.clear(); }

    const std::string& name() const { return name_; }
    const std::deque<double>& points() const { return points_; }
    size_t capacity() const { return capacity_; }
    double Largest() const;

  private:
    std::string name_;
    size_t capacity_;
    std::deque<double> points_;
};

// Turns a counter's totals into a rate per second. The first total, and one that went down (the
// device restarted its count), gives no rate but becomes the new base.
class CounterRate {
  public:
    std::optional<double> Next(uint32_t total, double secondsSincePrevious);
    void Reset() { previous_.reset(); }

  private:
    std::optional<uint32_t> previous_;
};

// The top of a chart's value axis: the smallest of 1, 2 or 5 times a power of ten at or above
// `largest` (1 for nothing to show), so the axis labels are round numbers.
double AxisTop(double largest);

}  // namespace qlq::config

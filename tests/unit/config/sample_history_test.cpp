/*
 * Checks rounding an axis limit up, turning running totals into rates, and keeping a bounded run
 * of samples.
 */
#include "sample_history.h"

#include <gtest/gtest.h>

namespace qlq::config {
namespace {

TEST(AxisTop, RoundsUpToOneTwoOrFive) {
    const std::pair<double, double> cases[] = {{0, 1},    {-3, 1},  {0.3, 0.5}, {1, 1},
                                               {1.01, 2}, {2.5, 5}, {7, 10},    {1999, 2000}};
    for (const auto& [largest, top] : cases) EXPECT_DOUBLE_EQ(AxisTop(largest), top) << largest;
}

TEST(CounterRate, FirstTotalAndARestartedCountGiveNoRate) {
    CounterRate rate;
    EXPECT_FALSE(rate.Next(100, 1));
    // A rise of 50 in 0.5 gives 100.
    EXPECT_DOUBLE_EQ(*rate.Next(150, 0.5), 100);
    EXPECT_FALSE(rate.Next(10, 1)) << "the device counted from 0 again";
    // The refused total of 10 became the new base, so (30 - 10) / 2 gives 10.
    EXPECT_DOUBLE_EQ(*rate.Next(30, 2), 10);
    EXPECT_FALSE(rate.Next(40, 0));
}

TEST(SampleSeries, KeepsTheNewestPoints) {
    SampleSeries series("s", 3);
    for (double v : {5, 1, 2, 3}) series.Add(v);
    EXPECT_EQ(std::vector<double>(series.points().begin(), series.points().end()),
              (std::vector<double>{1, 2, 3}));
    // The fourth Add pushed out the 5, so it no longer counts as largest.
    EXPECT_DOUBLE_EQ(series.Largest(), 3);
}

}  // namespace
}  // namespace qlq::config

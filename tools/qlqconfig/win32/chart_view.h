#pragma once
// A small line chart of a few series over time, drawn with GDI: the value axis from 0 to a round
// top, one colour per series, the legend above.
#include <windows.h>

#include <string>
#include <vector>

#include "sample_history.h"

namespace qlq::config {

constexpr const wchar_t* kChartClass = L"QlqChart";

struct ChartData {
    std::string title;
    std::string unit;                         // of the value axis
    std::vector<const SampleSeries*> series;  // drawn in this order
};

// Registers the window class once.
void RegisterChartClass();
// Points the chart window at its data (owned by the caller, alive as long as the window).
void SetChartData(HWND chart, const ChartData* data);

}  // namespace qlq::config

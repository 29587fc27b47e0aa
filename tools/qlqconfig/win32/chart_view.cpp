/*
 * A small window class that draws one or more sample series as lines over a labelled grid.
 * RegisterChartClass must run before a chart is created; SetChartData then attaches the data, and
 * ChartProc hands it to Paint on each WM_PAINT. The chart keeps only a pointer, so the owner must
 * keep the data alive and call InvalidateRect after changing it.
 */
#include "chart_view.h"

#include <cstdio>

#include "ui.h"

namespace qlq::config {
namespace {

constexpr COLORREF kSeriesColours[] = {RGB(0, 102, 204), RGB(214, 96, 0), RGB(0, 140, 70)};

// Small values get one decimal so that neighbouring grid labels differ: a top of 10 gives 0, 2.5,
// 5.0, 7.5 and 10.
std::string AxisText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 10 || value == 0 ? "%.0f" : "%.1f", value);
    return text;
}

void DrawText(HDC dc, int x, int y, const std::string& text, COLORREF colour, UINT align = TA_LEFT) {
    const std::wstring wide = Wide(text);
    SetTextColor(dc, colour);
    SetTextAlign(dc, align | TA_TOP);
    TextOutW(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
}

void Paint(HWND chart, HDC dc, const ChartData& data) {
    RECT client;
    GetClientRect(chart, &client);
    // The class has no background brush, so this fill is what removes the previous drawing.
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(GetParent(chart), WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const int line = metrics.tmHeight;

    DrawText(dc, 4, 2, data.title + (data.unit.empty() ? "" : " (" + data.unit + ")"),
             GetSysColor(COLOR_WINDOWTEXT));
    int legendX = client.right - 4;
    // The legend is laid out from the right edge leftwards, so going through the series backwards
    // makes the names read in their own order.
    for (size_t i = data.series.size(); i-- > 0;) {
        const COLORREF colour = kSeriesColours[i % 3];
        SIZE size;
        const std::wstring name = Wide(data.series[i]->name());
        GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &size);
        DrawText(dc, legendX, 2, data.series[i]->name(), colour, TA_RIGHT);
        legendX -= size.cx + line;
    }

    double largest = 0;
    size_t capacity = 1;
    // All series share one scale and one time axis, so the largest value and the largest capacity
    // among them decide both.
    for (const SampleSeries* s : data.series) {
        largest = std::max(largest, s->Largest());
        capacity = std::max(capacity, s->capacity());
    }
    const double top = AxisTop(largest);
    const RECT plot{client.left + line * 3, client.top + line + 6, client.right - 6, client.bottom - 6};
    // A chart too small for its margins shows the title and legend only.
    if (plot.right <= plot.left || plot.bottom <= plot.top)
        return;
    HPEN grid = CreatePen(PS_SOLID, 1, RGB(224, 224, 224));
    HGDIOBJ old = SelectObject(dc, grid);
    for (int i = 0; i <= 4; ++i) {
        const int y = plot.bottom - (plot.bottom - plot.top) * i / 4;
        MoveToEx(dc, plot.left, y, nullptr);
        LineTo(dc, plot.right, y);
        DrawText(dc, plot.left - 4, y - line / 2, AxisText(top * i / 4), GetSysColor(COLOR_GRAYTEXT),
                 TA_RIGHT);
    }
    // A pen must be out of the device context before it is deleted, so the old one is selected
    // back first.
    SelectObject(dc, old);
    DeleteObject(grid);

    const int width = plot.right - plot.left;
    const int height = plot.bottom - plot.top;
    for (size_t i = 0; i < data.series.size(); ++i) {
        const auto& points = data.series[i]->points();
        if (points.empty())
            continue;
        HPEN pen = CreatePen(PS_SOLID, std::max(1, line / 8), kSeriesColours[i % 3]);
        old = SelectObject(dc, pen);
        // The newest point at the right edge; older ones to its left, one step per sample.
        const size_t first = capacity - points.size();
        for (size_t p = 0; p < points.size(); ++p) {
            // With a capacity of 60, two points and a width of 590, first is 58 and the points
            // land at 580 and 590 from the left edge. The max keeps a capacity of 1 from dividing
            // by zero.
            const int x =
                plot.left + static_cast<int>(width * (first + p) / std::max<size_t>(1, capacity - 1));
            const int y = plot.bottom - static_cast<int>(height * (points[p] / top));
            if (p == 0)
                MoveToEx(dc, x, y, nullptr);
            else
                LineTo(dc, x, y);
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

LRESULT CALLBACK ChartProc(HWND chart, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(chart, &paint);
        // The pointer is null until SetChartData runs. BeginPaint and EndPaint are still needed
        // then, since they mark the area as painted and Windows would otherwise keep sending
        // WM_PAINT.
        if (const auto* data = reinterpret_cast<const ChartData*>(GetWindowLongPtrW(chart, GWLP_USERDATA)))
            Paint(chart, dc, *data);
        EndPaint(chart, &paint);
        return 0;
    }
    return DefWindowProcW(chart, message, wParam, lParam);
}

}  // namespace

void RegisterChartClass() {
    WNDCLASSEXW chartClass{};
    chartClass.cbSize = sizeof chartClass;
    chartClass.lpfnWndProc = ChartProc;
    chartClass.hInstance = GetModuleHandleW(nullptr);
    chartClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    chartClass.lpszClassName = kChartClass;
    RegisterClassExW(&chartClass);
}

// Stores the address without copying or taking ownership, and asks for a repaint so the new data
// appears.
void SetChartData(HWND chart, const ChartData* data) {
    SetWindowLongPtrW(chart, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    InvalidateRect(chart, nullptr, FALSE);
}

}  // namespace qlq::config

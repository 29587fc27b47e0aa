#pragma once
// The window's controls by identifier: the window creates them under these numbers, and programs
// that drive the window (tests, screen captures) find them by name through QLQCONFIG_CONTROLS.
#define QLQCONFIG_WINDOW_CLASS L"QlqConfigMainWindow"

#define QLQCONFIG_CONTROLS(X) \
    X(Tabs, 100)              \
    X(Status, 101)            \
    X(DeviceList, 200)        \
    X(NewDevice, 201)         \
    X(AddDevice, 202)         \
    X(RemoveDevice, 203)      \
    X(TestDevice, 204)        \
    X(MakeDefault, 205)       \
    X(DefaultDevice, 206)     \
    X(LibraryPath, 207)       \
    X(TestState, 208)         \
    X(DeviceReport, 209)      \
    X(WinUsbState, 210)       \
    X(InstallWinUsb, 211)     \
    X(TraceOn, 300)           \
    X(TraceFlush, 301)        \
    X(TraceFolder, 302)       \
    X(OpenTraceFolder, 303)   \
    X(TraceFiles, 304)        \
    X(RefreshTraces, 305)     \
    X(ViewTrace, 306)         \
    X(TraceText, 307)         \
    X(SupportPath, 308)       \
    X(SaveSupport, 309)       \
    X(TraceIni, 310)          \
    X(BusProtocol, 400)       \
    X(BusStart, 401)          \
    X(BusChart, 402)          \
    X(WaveformChart, 403)     \
    X(BusNumbers, 404)

enum QlqConfigControl {
#define QLQCONFIG_CONTROL_ENUM(name, id) kId##name = id,
    QLQCONFIG_CONTROLS(QLQCONFIG_CONTROL_ENUM)
#undef QLQCONFIG_CONTROL_ENUM
};

// The trace flag check boxes: kIdTraceFlagFirst + the flag's place in TraceFlagChoices().
constexpr int kIdTraceFlagFirst = 320;

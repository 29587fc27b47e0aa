// libFuzzer target for the trace settings file: the ini reader over arbitrary text (with and without
// escape processing), then the switches and key settings read from its keys as the library reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "trace/trace_config.h"
#include "foundation/crypto_keys.h"
#include "foundation/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool escapes : {false, true}) {
        qlq::PFileMemoryBuffer stream;
        if (stream.OpenFifo() != qlq::PFILE_OK)
            return 0;
        uint32_t written = 0;
        stream.Write(data, static_cast<uint32_t>(size), &written);
        qlq::PIniFile ini;
        ini.Load(stream, escapes);
        for (size_t i = 0; i < ini.SectionCount(); ++i) ini.FindSection(ini.SectionAt(i).name);
        qlq::IsTraceSwitchOn(ini.Value("OVJ2534_DEBUG", ""));
        qlq::IsCrashSwitch(ini.Value("OVJ2534_DEBUG", ""));
        qlq::ParseTraceFlags(ini.Value("OVJ2534_DEBUGFLAGS", ""));
        qlq::ParseCryptoKeySettings(ini.Value(qlq::kDebugKeySetting, ""), ini.Value(qlq::kDebugXorSetting, ""));
    }
    return 0;
}

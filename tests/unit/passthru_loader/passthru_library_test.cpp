/*
 * Loads small fake libraries through PassThruLibrary and checks that functions are bound to the
 * right exports and that failures are explained. Load() returns null and fills the error text on
 * failure; on success api() gives the function table. The same call-through check serves both the
 * native binding and the one for libraries with 32-bit integers. The paths of the fakes come from
 * macros set outside this code.
 */
#include "common/passthru_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qlq {
namespace {

// The fake library answers each export with its ordinal: every pointer must reach its own.
void ExpectEveryPointerCallsItsOwnExport(const PassThruFunctions& f) {
    // id and text give the calls that take output pointers real storage to point at.
    unsigned long id = 0;
    char text[80] = {};
    EXPECT_EQ(f.PassThruOpen(nullptr, &id), 1);
    // PassThruClose and PassThruDisconnect are called alike, so the compiler would not notice if
    // the two were swapped; only the returned ordinal shows it.
    EXPECT_EQ(f.PassThruClose(0), 2);
    EXPECT_EQ(f.PassThruConnect(0, 0, 0, 0, &id), 3);
    EXPECT_EQ(f.PassThruDisconnect(0), 4);
    EXPECT_EQ(f.PassThruReadMsgs(0, nullptr, &id, 0), 5);
    EXPECT_EQ(f.PassThruWriteMsgs(0, nullptr, &id, 0), 6);
    EXPECT_EQ(f.PassThruStartPeriodicMsg(0, nullptr, &id, 0), 7);
    EXPECT_EQ(f.PassThruStopPeriodicMsg(0, 0), 8);
    EXPECT_EQ(f.PassThruStartMsgFilter(0, 0, nullptr, nullptr, nullptr, &id), 9);
    EXPECT_EQ(f.PassThruStopMsgFilter(0, 0), 10);
    EXPECT_EQ(f.PassThruSetProgrammingVoltage(0, 0, 0), 11);
    EXPECT_EQ(f.PassThruReadVersion(0, text, text, text), 12);
    EXPECT_EQ(f.PassThruGetLastError(text), 13);
    EXPECT_EQ(f.PassThruIoctl(0, 0, nullptr, nullptr), 14);
    EXPECT_EQ(f.OVJ2534_PassThruReadMsgsEx(0, nullptr, &id, 0, 0), 100);
    EXPECT_EQ(f.OVJ2534_PassThruWriteMsgsEx(0, nullptr, &id, 0, 0), 101);
}

TEST(PassThruLibrary, EveryPointerCallsItsOwnExport) {
    std::string error;
    auto library = PassThruLibrary::Load(FAKE_PASSTHRU_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    ExpectEveryPointerCallsItsOwnExport(library->api());
}

// A library of 32-bit integers, called through the converting functions where `unsigned long` is
// wider: each function still reaches its own export, one such library is bound at a time, and a
// value the library cannot take is refused with a text rather than cut short.
TEST(PassThruLibrary, Int32LibraryIsReachedThroughItsConvertingFunctions) {
    std::string error;
    auto library = PassThruLibrary::Load(FAKE_PASSTHRU_PATH, &error, PassThruIntegers::kInt32);
    ASSERT_NE(library, nullptr) << error;
    const PassThruFunctions& f = library->api();
    ExpectEveryPointerCallsItsOwnExport(f);

    // Where unsigned long has 32 bits, as on Windows, no value can be too wide, and these checks
    // do not apply.
    if (sizeof(unsigned long) > sizeof(uint32_t)) {
        char text[80] = {};
        EXPECT_EQ(PassThruLibrary::Load(FAKE_PASSTHRU_PATH, &error, PassThruIntegers::kInt32), nullptr);
        EXPECT_NE(error.find("a library with 32-bit integers is loaded already"), std::string::npos) << error;
        // This is 0x100000000, whose low 32 bits are all zero. Cut short, it would silently close
        // device 0, which is a valid argument elsewhere in this test.
        const unsigned long wide = static_cast<unsigned long>(UINT32_MAX) + 1;
        EXPECT_EQ(f.PassThruClose(wide), ERR_FAILED);
        // The refusal's text is handed out once; the next call goes to the library again and
        // returns its ordinal 13.
        EXPECT_EQ(f.PassThruGetLastError(text), STATUS_NOERROR);
        EXPECT_STREQ(text, "A value does not fit the library's 32-bit integers!");
        EXPECT_EQ(f.PassThruGetLastError(text), 13);  // the library's own text again
        // A call that reaches the library after a refusal: its own text, not the refusal's.
        for (auto reached : {+[](const PassThruFunctions& f) { return f.PassThruClose(0); },
                             +[](const PassThruFunctions& f) { return f.PassThruOpen(nullptr, nullptr); }}) {
            EXPECT_EQ(f.PassThruDisconnect(wide), ERR_FAILED);
            EXPECT_NE(reached(f), ERR_FAILED);
            EXPECT_EQ(f.PassThruGetLastError(text), 13);
        }
    }
    // Dropping the first library frees the single 32-bit binding. The result of the next Load() is
    // a temporary that ends with its statement, so the binding is free again for the partial
    // library.
    library.reset();
    EXPECT_NE(PassThruLibrary::Load(FAKE_PASSTHRU_PATH, &error, PassThruIntegers::kInt32), nullptr) << error;
    EXPECT_EQ(PassThruLibrary::Load(FAKE_PARTIAL_PATH, &error, PassThruIntegers::kInt32), nullptr);
}

TEST(PassThruLibrary, OrdinalsResolveOnWindowsOnly) {
    std::string error;
    auto library = PassThruLibrary::Load(FAKE_PASSTHRU_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    for (const PassThruExport& e : kPassThruExports) {
        ExportAddress byName = library->ExportByName(e.name);
        ASSERT_NE(byName, nullptr) << e.name;
#ifdef _WIN32
        EXPECT_EQ(library->ExportByOrdinal(e.ordinal), byName) << e.name;
#else
        EXPECT_EQ(library->ExportByOrdinal(e.ordinal), nullptr) << e.name;
#endif
    }
    EXPECT_EQ(library->ExportByName("PassThruNothing"), nullptr);
    // 15 falls in the gap between the ordinals 14 and 100, so it is unassigned on every platform.
    EXPECT_EQ(library->ExportByOrdinal(15), nullptr);
}

TEST(PassThruLibrary, MissingExportsAreNamed) {
    std::string error;
    EXPECT_EQ(PassThruLibrary::Load(FAKE_PARTIAL_PATH, &error), nullptr);
    EXPECT_NE(error.find(FAKE_PARTIAL_PATH), std::string::npos) << error;
    EXPECT_NE(error.find("does not export PassThruConnect, PassThruDisconnect,"), std::string::npos) << error;
    EXPECT_NE(error.find("OVJ2534_PassThruWriteMsgsEx"), std::string::npos) << error;
    // The two exports that the partial library does have must not be listed. The error also
    // contains the path, so these checks need a path without either name in it.
    EXPECT_EQ(error.find("PassThruOpen"), std::string::npos) << error;
    EXPECT_EQ(error.find("PassThruClose"), std::string::npos) << error;
}

TEST(PassThruLibrary, LoadFailureNamesThePath) {
    std::string error;
    EXPECT_EQ(PassThruLibrary::Load("no_such_passthru_library.dll", &error), nullptr);
    // rfind with start 0 matches only at the beginning of the text. The size check after it makes
    // sure that a reason follows the prefix.
    EXPECT_EQ(error.rfind("cannot load no_such_passthru_library.dll: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("cannot load no_such_passthru_library.dll: ").size()) << error;
}

}  // namespace
}  // namespace qlq

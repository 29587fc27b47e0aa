# Cross toolchain for the 64-bit Windows product (qlq464.dll). Debian's wine starts 64-bit programs
# in a 64-bit prefix (scripts/setup prepares build/wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QLQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(QLQ_MINGW_DEPS ${CMAKE_CURRENT_LIST_DIR}/../.deps/mingw64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Cross toolchain for the 32-bit Windows product (qlq432.dll).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QLQ_MINGW_TRIPLET i686-w64-mingw32)
set(QLQ_MINGW_DEPS ${CMAKE_CURRENT_LIST_DIR}/../.deps/mingw)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

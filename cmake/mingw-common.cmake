# The part both mingw-w64 cross toolchains share; the including file sets QLQ_MINGW_TRIPLET (the
# compiler prefix) and QLQ_MINGW_DEPS (where scripts/setup put the libraries Debian lacks for it).
# The posix thread model makes std::thread and std::mutex available.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QLQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QLQ_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QLQ_MINGW_TRIPLET} ${QLQ_MINGW_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(QLQ_WINE NAMES wine wine-stable)
if(QLQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QLQ_WINE})
endif()

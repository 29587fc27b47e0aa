# qlq_add_winusb_driver_files(TARGET): builds the driver helper for both Windows bitnesses (whatever
# the bitness of this build: a 32-bit library on 64-bit Windows writes out the 64-bit helper) into
# bin/installdriver32.exe and bin/installdriver64.exe, writes bin/winusbcompat.inf, and adds to TARGET
# the generated source that carries the three files.
function(qlq_add_winusb_driver_files target)
  set(_src ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(_bin ${PROJECT_BINARY_DIR}/bin)
  set(_gen ${CMAKE_CURRENT_BINARY_DIR}/winusb_driver)
  set(_flags -municode -mwindows -Os -s -Wall -Wextra -Wpedantic -Werror)
  foreach(_bits 32 64)
    if(_bits EQUAL 32)
      set(_triplet i686-w64-mingw32)
    else()
      set(_triplet x86_64-w64-mingw32)
    endif()
    find_program(QLQ_HELPER${_bits}_CC NAMES ${_triplet}-gcc-posix ${_triplet}-gcc REQUIRED)
    find_program(QLQ_HELPER${_bits}_WINDRES NAMES ${_triplet}-windres REQUIRED)
    add_custom_command(OUTPUT ${_bin}/installdriver${_bits}.exe
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen} ${_bin}
      COMMAND ${QLQ_HELPER${_bits}_WINDRES} installdriver.rc -O coff -o ${_gen}/installdriver${_bits}.res.o
      COMMAND ${QLQ_HELPER${_bits}_CC} ${_flags} -o ${_bin}/installdriver${_bits}.exe installdriver.c
              ${_gen}/installdriver${_bits}.res.o -lsetupapi -lnewdev
      DEPENDS ${_src}/installdriver.c ${_src}/installdriver.rc ${_src}/installdriver.manifest
      WORKING_DIRECTORY ${_src}
      COMMENT "Building the driver helper installdriver${_bits}.exe"
      VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${_gen}/builtin_driver_files.cpp ${_bin}/winusbcompat.inf
    COMMAND ${CMAKE_COMMAND} -DINF=${_src}/winusbcompat.inf -DINF_OUTPUT=${_bin}/winusbcompat.inf
            -DHELPER32=${_bin}/installdriver32.exe -DHELPER64=${_bin}/installdriver64.exe
            -DOUTPUT=${_gen}/builtin_driver_files.cpp -P ${_src}/embed_driver_files.cmake
    DEPENDS ${_src}/winusbcompat.inf ${_src}/embed_driver_files.cmake ${_bin}/installdriver32.exe
            ${_bin}/installdriver64.exe
    COMMENT "Embedding the WinUSB driver files"
    VERBATIM)
  target_sources(${target} PRIVATE ${_gen}/builtin_driver_files.cpp)
endfunction()

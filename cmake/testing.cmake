# GoogleTest is built from Debian's sources so that the same tests build for Linux and for mingw.
set(QLQ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QLQ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(_t gtest gtest_main gmock gmock_main)
  if(TARGET ${_t})
    target_compile_options(${_t} PRIVATE -w)
  endif()
endforeach()

# qlq_add_unit_test(NAME DIR LIBS...): one test program per folder of tests, one ctest entry each
# (under Wine every program start costs seconds, so tests are not registered one by one).
function(qlq_add_unit_test name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARGN} gmock gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Windows end-to-end tests run a program of this build under Wine against a native q4sim from the
# Linux build (scripts/wine-e2e), on a free loopback address.
# Without that q4sim the tests are still registered, and scripts/wine-e2e skips them (exit status
# 77) until it is built; configuring says so once.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(QLQ_NATIVE_Q4SIM ${PROJECT_SOURCE_DIR}/build/linux/bin/q4sim
      CACHE FILEPATH "Linux q4sim that the Windows end-to-end tests talk to")
  if(NOT EXISTS ${QLQ_NATIVE_Q4SIM})
    message(STATUS "Windows end-to-end tests: ${QLQ_NATIVE_Q4SIM} is not built, they are skipped until "
                   "it is (build the linux preset)")
  endif()
endif()
set(QLQ_WINE_E2E_SKIPPED 77)

# qlq_add_wine_e2e_test(NAME TARGET [SIM_ARGS args...] [ARGS args...]): one ctest entry that starts
# q4sim with SIM_ARGS and runs TARGET with ARGS under Wine; "@ADDRESS@" in ARGS becomes the
# simulator's address (also in the environment as QLQ_Q4SIM_ADDRESS). Only in the Windows build.
function(qlq_add_wine_e2e_test name target)
  if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
    return()
  endif()
  cmake_parse_arguments(E2E "" "" "SIM_ARGS;ARGS" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-e2e ${QLQ_NATIVE_Q4SIM} auto ${E2E_SIM_ARGS}
                   -- $<TARGET_FILE:${target}> ${E2E_ARGS}
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE ${QLQ_WINE_E2E_SKIPPED})
endfunction()

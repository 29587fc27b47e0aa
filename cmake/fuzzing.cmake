# libFuzzer targets (clang only): every parser of outside bytes. With QLQ_FUZZ=ON the whole build is
# instrumented for coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer, so a
# finding anywhere below a target's entry point is reported. Build only the fuzz targets there:
#   cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQLQ_TESTS=OFF -DQLQ_FUZZ=ON
# scripts/fuzz builds and runs them; scripts/test runs each over its corpus in fuzz/corpus once.
option(QLQ_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(QLQ_FUZZ_ACTIVE OFF)
if(QLQ_FUZZ AND NOT WIN32)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QLQ_FUZZ needs clang (libFuzzer)")
  endif()
  set(QLQ_FUZZ_ACTIVE ON)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# qlq_add_fuzz_target(NAME SOURCE LIBS...): one libFuzzer program; its seed corpus is fuzz/corpus/NAME.
function(qlq_add_fuzz_target name source)
  if(NOT QLQ_FUZZ_ACTIVE)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QLQ_FUZZ_TARGETS ${name})
endfunction()

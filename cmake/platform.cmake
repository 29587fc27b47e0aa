# QLQ_PLATFORM names the platform folder (posix or win32) that each subsystem compiles.
if(WIN32)
  set(QLQ_PLATFORM win32)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
  # The product must import nothing but system DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  set(QLQ_PLATFORM posix)
endif()

# qlq_add_subsystem(NAME DEPS...): a static library of the folder's sources plus its platform folder.
function(qlq_add_subsystem name)
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _plat CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/platform/${QLQ_PLATFORM}/*.cpp)
  add_library(${name} STATIC ${_src} ${_plat})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

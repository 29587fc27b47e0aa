# Installation on Linux (cmake --install, and the Debian packages built from the same rules): the
# two libraries (the platform's `unsigned long`, and 32-bit integers for the applications of
# ~/.passthru descriptors) with their sonames, the public headers, a pkg-config file and a CMake package, the tools with
# their manual pages, the udev rules and the system-wide driver descriptor.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QLQ_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where udev rules are installed (relative to the prefix)")
set(QLQ_DESCRIPTOR_DIR ${CMAKE_INSTALL_DATADIR}/passthru CACHE STRING
    "Where the system-wide pass-thru driver descriptor is installed (relative to the prefix)")
set(_packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qlq432)

install(TARGETS qlq432 qlq432u32 EXPORT qlq432Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qlq432 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(_tool j2534 qlqtrace q4sim)
  if(TARGET ${_tool})
    install(TARGETS ${_tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# find_package(qlq432) gives the imported targets qlq432::qlq432 and qlq432::qlq432u32 (which makes
# its clients define QLQ_J2534_INT32).
install(EXPORT qlq432Targets NAMESPACE qlq432:: DESTINATION ${_cmake_dir})
configure_package_config_file(${_packaging}/cmake/qlq432Config.cmake.in
                              ${PROJECT_BINARY_DIR}/qlq432Config.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qlq432ConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qlq432Config.cmake ${PROJECT_BINARY_DIR}/qlq432ConfigVersion.cmake
        DESTINATION ${_cmake_dir})

# Manual pages, compressed as Debian installs them (gzip -n: no name or time stamp, reproducible).
set(_man_pages)
foreach(_page j2534 qlqtrace q4sim)
  set(_gz ${PROJECT_BINARY_DIR}/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
                     COMMAND gzip -9 -n -c ${_packaging}/man/${_page}.1 > ${_gz}
                     DEPENDS ${_packaging}/man/${_page}.1 VERBATIM)
  list(APPEND _man_pages ${_gz})
endforeach()
add_custom_target(qlq_man_pages ALL DEPENDS ${_man_pages})
# A build of only some targets (scripts/demo builds the tools and the library) still installs: each
# tool brings the manual pages that the install rules list.
foreach(_tool j2534 qlqtrace q4sim)
  if(TARGET ${_tool})
    add_dependencies(${_tool} qlq_man_pages)
  endif()
endforeach()
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Whatever rules the USB support keeps in the tree.
file(GLOB _udev_rules CONFIGURE_DEPENDS ${_packaging}/udev/*.rules)
if(_udev_rules)
  install(FILES ${_udev_rules} DESTINATION ${QLQ_UDEV_RULES_DIR})
endif()

# The pkg-config file and the driver descriptor name absolute paths, so they are written at install
# time for the prefix actually used (cmake --install --prefix, or the package's /usr).
install(CODE "
  set(QLQ_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QLQ_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QLQ_DESCRIPTOR_DIR \"${QLQ_DESCRIPTOR_DIR}\")
  set(QLQ_INT32_SONAME \"$<TARGET_SONAME_FILE_NAME:qlq432u32>\")
  set(QLQ_VERSION \"${PROJECT_VERSION}\")
  set(QLQ_PACKAGING \"${_packaging}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_generated.cmake)


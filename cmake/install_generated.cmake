# Runs at install time (install(SCRIPT)): writes the files that name the final install prefix. The
# variables QLQ_* come from the install(CODE) step before it.
function(qlq_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# JSON string contents: the only characters a path can hold that JSON escapes are \ and ".
function(qlq_json_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(qlq_install_generated template destination_dir name)
  set(target "$ENV{DESTDIR}${destination_dir}/${name}")
  message(STATUS "Installing: ${target}")
  configure_file("${template}" "${target}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

qlq_full_path(QLQ_FULL_LIBDIR "${QLQ_LIBDIR}")
qlq_full_path(QLQ_FULL_INCLUDEDIR "${QLQ_INCLUDEDIR}")
qlq_full_path(QLQ_FULL_DESCRIPTOR_DIR "${QLQ_DESCRIPTOR_DIR}")
set(QLQ_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The descriptor names the library of 32-bit integers, which its applications call.
qlq_json_text(QLQ_LIBRARY_JSON "${QLQ_FULL_LIBDIR}/${QLQ_INT32_SONAME}")

qlq_install_generated("${QLQ_PACKAGING}/qlq432.pc.in" "${QLQ_FULL_LIBDIR}/pkgconfig" qlq432.pc)
qlq_install_generated("${QLQ_PACKAGING}/qlq432u32.pc.in" "${QLQ_FULL_LIBDIR}/pkgconfig" qlq432u32.pc)
qlq_install_generated("${QLQ_PACKAGING}/qlq432.json.in" "${QLQ_FULL_DESCRIPTOR_DIR}" qlq432.json)

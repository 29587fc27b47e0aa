# The Debian package (cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr; see
# scripts/package). Its dependencies are computed by dpkg-shlibdeps from the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qlq432)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "qlq432 maintainers <qlq432@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "J2534 pass-thru library and tools for the Quillon Q4 vehicle interface")
set(CPACK_PACKAGE_DESCRIPTION
    "libqlq432 implements the SAE J2534-1 (04.04) pass-thru interface for the Quillon Q4. The package
holds the library with its headers, pkg-config file and CMake package, the j2534 command-line
application, the qlqtrace trace reader, the q4sim device simulator, udev rules for the USB device
and a system-wide driver descriptor. Each user makes the driver known to J2534 applications that
look in ~/.passthru with 'j2534 register'.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file and the ldconfig trigger for libqlq432.so.1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/linux/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/linux/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

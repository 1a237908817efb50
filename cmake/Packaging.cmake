# The Debian package: `cpack` in a built build directory writes
# quorvel_<version>_<arch>.deb with everything `cmake --install` puts under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel maintainers <maintainers@quorvel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped by hand: each line becomes one line of the control file's description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvel lists USB I/O boards built around an EZ-USB FX2-class\n"
  "microcontroller, uploads Intel HEX firmware into a board's RAM, watches\n"
  "the board come back under its new firmware, and sends single vendor\n"
  "requests from small consoles.\n"
  ".\n"
  "It comes with quorvel-cli for scripts and test rigs, and with simulated\n"
  "boards (quorvel-sim) for machines without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Qt 6 Widgets, libusb, libudev and SQLite, as dpkg-shlibdeps finds them in the
# programs and the device libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian/postinst" "${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

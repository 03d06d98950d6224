# `cpack` (the package target) makes a Debian package of what `cmake --install` lays out, with the
# shared libraries it needs turned into Debian's own dependencies by dpkg-shlibdeps.
# The package preset (CMakePresets.json) builds it for /usr; `make package` runs it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gorrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Gorrin developers <developers@gorrin.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep enough free space on this computer's drives")
# Debian's lines are at most 80 characters long.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Gorrin scans this computer's drives, explains what uses the space in three\n"
  "tiers, proposes routes to a free-space goal and acts only when the user\n"
  "confirms, keeping a history from which every action can be put back. It lives\n"
  "in the system tray, where its icon shows the startup drive's free space.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUANDRIL_SITE_BASE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's plugins are loaded at run time, so no library names them: the Wayland one and the one that
# draws the icon theme's SVG pictures.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libqt6svg6")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

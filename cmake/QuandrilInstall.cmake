# What `cmake --install` lays out for the app, as the desktop's other apps are installed:
#   bin/gorrin, share/gorrin/catalog.json (the engine looks there from bin/), the menu entry, the
#   AppStream data, the icons in the hicolor theme, the manual page, and the package's documents.
# Included from Sources/QuandrilApp/CMakeLists.txt, where the gorrin target, the app's ID
# (QUANDRIL_APP_ID) and the site are known.
include(GNUInstallDirs)

set(desktop_sources ${PROJECT_SOURCE_DIR}/desktop)
set(desktop_build ${PROJECT_BINARY_DIR}/desktop)

# The icons: the mascot drawn at each size of the hicolor theme, by the code that draws the app's own.
add_executable(gorrin-draw-mascot ${PROJECT_SOURCE_DIR}/scripts/draw-mascot.cpp)
target_link_libraries(gorrin-draw-mascot PRIVATE Qt6::Gui)
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(icon_files)
foreach(size ${icon_sizes})
  list(APPEND icon_files ${desktop_build}/icons/${size}x${size}/apps/${QUANDRIL_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
    $<TARGET_FILE:gorrin-draw-mascot> --icons ${desktop_build}/icons ${QUANDRIL_APP_ID}
  DEPENDS gorrin-draw-mascot
  COMMENT "Drawing the app's icons"
  VERBATIM)

# The texts that name the version, the site or the installed paths, then the compressed ones.
configure_file(${desktop_sources}/${QUANDRIL_APP_ID}.metainfo.xml ${desktop_build}/${QUANDRIL_APP_ID}.metainfo.xml
  @ONLY)
configure_file(${desktop_sources}/gorrin.1 ${desktop_build}/gorrin.1 @ONLY)
configure_file(${desktop_sources}/debian/changelog ${desktop_build}/changelog @ONLY)
set(compressed)
foreach(name gorrin.1 changelog)
  add_custom_command(OUTPUT ${desktop_build}/${name}.gz
    COMMAND sh -c "gzip -9 -n -c '${desktop_build}/${name}' > '${desktop_build}/${name}.gz'"
    DEPENDS ${desktop_build}/${name}
    VERBATIM)
  list(APPEND compressed ${desktop_build}/${name}.gz)
endforeach()
add_custom_target(gorrin-desktop-files ALL DEPENDS ${icon_files} ${compressed})

install(TARGETS gorrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/rules/catalog.json DESTINATION ${CMAKE_INSTALL_DATADIR}/gorrin)
install(FILES ${desktop_sources}/${QUANDRIL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_build}/${QUANDRIL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${desktop_sources}/${QUANDRIL_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${icon_sizes})
  install(FILES ${desktop_build}/icons/${size}x${size}/apps/${QUANDRIL_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${desktop_build}/gorrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${desktop_sources}/debian/copyright ${desktop_build}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/gorrin)

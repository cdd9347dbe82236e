# What `cmake --install` puts in place (the program, its data, the desktop entry, icons, AppStream
# metainfo, the manual page and documents; the framework's kit for demos, cmake/QxKit.cmake) and
# the Debian packages that CPack makes of them. `make uninstall` removes what the install
# manifest lists (cmake/QxUninstall.cmake).

set(QX_DIST ${PROJECT_SOURCE_DIR}/dist)
set(QX_DIST_BUILT ${PROJECT_BINARY_DIR}/dist)

# The day this version was made, in the forms the manual page, the metainfo and the Debian
# changelog need; fixed here so that rebuilding the same version gives the same files.
set(QX_RELEASE_DATE 2026-12-16)
set(QX_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")
set(QX_MANUAL_DATE ${QX_RELEASE_DATE})
set(QX_MAINTAINER "QX.5151 developers <qx5151@example.org>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")

configure_file(${QX_DIST}/qx5151.6.in ${QX_DIST_BUILT}/qx5151.6 @ONLY)
configure_file(${QX_DIST}/qx5151.metainfo.xml.in ${QX_DIST_BUILT}/qx5151.metainfo.xml @ONLY)
configure_file(${QX_DIST}/debian/changelog.in ${QX_DIST_BUILT}/changelog @ONLY)

install(TARGETS qx5151 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT game)
# Everything in data/ is read by the game; nothing else belongs there.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/qx5151 COMPONENT game)
install(FILES ${QX_DIST}/qx5151.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT game)
install(DIRECTORY ${QX_DIST}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT game
        FILES_MATCHING PATTERN "qx5151.png")
install(FILES ${QX_DIST_BUILT}/qx5151.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
# The README shows docs/screens.png and the examples' README walks through plasma.cpp, so each
# travels with the file that refers to it, at the same relative place.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/docs/screens.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT game)
install(FILES ${PROJECT_SOURCE_DIR}/examples/plasma/plasma.cpp DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/plasma
        COMPONENT game)

# A plain install gets the manual page as it is; Debian wants it, the changelog and the
# copyright notice compressed or in fixed places, which only the package installs.
install(FILES ${QX_DIST_BUILT}/qx5151.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT manual)
find_program(QX_GZIP gzip)
if(QX_GZIP)
  # -n keeps names and times out of the archive, so the package is the same from build to build.
  add_custom_command(OUTPUT ${QX_DIST_BUILT}/qx5151.6.gz
    COMMAND ${QX_GZIP} -9nc ${QX_DIST_BUILT}/qx5151.6 > ${QX_DIST_BUILT}/qx5151.6.gz
    DEPENDS ${QX_DIST_BUILT}/qx5151.6 VERBATIM)
  add_custom_command(OUTPUT ${QX_DIST_BUILT}/changelog.gz
    COMMAND ${QX_GZIP} -9nc ${QX_DIST_BUILT}/changelog > ${QX_DIST_BUILT}/changelog.gz
    DEPENDS ${QX_DIST_BUILT}/changelog VERBATIM)
  add_custom_target(qx5151_package_files ALL DEPENDS ${QX_DIST_BUILT}/qx5151.6.gz ${QX_DIST_BUILT}/changelog.gz)
  install(FILES ${QX_DIST_BUILT}/qx5151.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT debian
          EXCLUDE_FROM_ALL)
  install(FILES ${QX_DIST_BUILT}/changelog.gz ${QX_DIST}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/QxKit.cmake)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -DOWN_FOLDERS=${CMAKE_INSTALL_DATADIR}/qx5151:${CMAKE_INSTALL_DOCDIR}:${QX_KIT_INCLUDEDIR}:${QX_KIT_CMAKEDIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/QxUninstall.cmake
  COMMENT "Removing what the install manifest lists" VERBATIM)

# The Debian packages, installed under /usr: qx5151, the game and its Debian-only files, and
# qx5151-dev, the kit with a copy of those files of its own (Debian wants them in each package's
# folder). Debian keeps games in /usr/games, so `make deb` builds with CMAKE_INSTALL_BINDIR=games;
# the data stay in /usr/share/qx5151, the same ../share/qx5151 away from the program.
if(QX_GZIP)
  install(FILES ${QX_DIST_BUILT}/changelog.gz ${QX_DIST}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qx5151-dev COMPONENT dev_debian EXCLUDE_FROM_ALL)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qx5151)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL game debian dev dev_debian)
set(CPACK_COMPONENT_GAME_GROUP game)
set(CPACK_COMPONENT_DEBIAN_GROUP game)
set(CPACK_COMPONENT_DEV_GROUP dev)
set(CPACK_COMPONENT_DEV_DEBIAN_GROUP dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack would put one summary in front of every package's description, so each description
# begins with its own summary line; the control file's continuation lines get a space in front.
set(CPACK_DEBIAN_GAME_PACKAGE_NAME qx5151)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
# The fonts of the game's texts when no font of its own or of WINDIR is there.
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_GAME_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_DEBIAN_GAME_DESCRIPTION "short arcade game of rooms, pickups and a tapping challenge
Steer a small avatar with the arrow keys through four levels of rooms:
collect the pickups, take the portals, dash through the pickups that flies
carry around, then touch the charger and tap as fast as you can for ten
seconds. Sixteen taps a second score 100.
.
The game can also play itself and render a game to image files and a WAV
file, frame for frame the same for the same seed.")
# The kit's static libraries link the libraries of these packages again in every demo.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME qx5151-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
list(JOIN QX_KIT_DEBIAN_DEPENDS ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "cmake, g++")
set(CPACK_DEBIAN_DEV_DESCRIPTION "demo framework of the QX.5151 game (headers and static libraries)
The framework the arcade game QX.5151 is made on, for demos of your own in
C++: pixel, OpenGL and shader effects, a soundtrack with its spectrum for
shaders, timed messages and a timeline, and the main loops that play a demo
in a window or render it to image files and a WAV file.
.
This package holds the headers, the static libraries, a CMake package
(find_package(QX5151)) and a pkg-config file (qx5151).")
include(CPack)

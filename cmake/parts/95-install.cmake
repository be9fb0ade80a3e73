# Installed like a desktop program: `cmake --install` (make install) puts the
# two programs, the copy helper, the menu entry, the icon, the software-centre
# record, the manual pages, the copyright file and the changelog under the prefix;
# `make package` wraps the same files in a .deb; `make uninstall` removes what
# the install manifest lists.
#
# Every rule is in the one component "Tavrin": an install of that component
# alone writes install_manifest_Tavrin.txt, so the install test and CPack never
# overwrite the install_manifest.txt that `make uninstall` reads.
include(GNUInstallDirs)

# TAVRIN_HELPER_DIR, where the copy helper goes, is the tool's (60-cli.cmake).
set(TAVRIN_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(TAVRIN_APPLICATIONS_DIR ${CMAKE_INSTALL_DATADIR}/applications)

install(TARGETS tavrin_app tavrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tavrin)
install(TARGETS tavrin_copy RUNTIME DESTINATION ${TAVRIN_HELPER_DIR} COMPONENT Tavrin)

install(CODE "
  set(TAVRIN_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/data/com.tavrin.app.desktop.in\")
  set(TAVRIN_DESKTOP_STAGING \"${CMAKE_BINARY_DIR}/desktop-entry\")
  set(TAVRIN_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TAVRIN_APPLICATIONS_DIR \"${TAVRIN_APPLICATIONS_DIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install/desktop-entry.cmake\")
  " COMPONENT Tavrin)

# The tray glyph at its own 32 pixels, and drawn as SVG with a 128-pixel
# rendering of that drawing (rsvg-convert -w 128 -h 128) for large views.
install(FILES src/tray_icon.png DESTINATION ${TAVRIN_ICON_DIR}/32x32/apps
        RENAME com.tavrin.app.png COMPONENT Tavrin)
install(FILES data/icons/com.tavrin.app-128.png DESTINATION ${TAVRIN_ICON_DIR}/128x128/apps
        RENAME com.tavrin.app.png COMPONENT Tavrin)
install(FILES data/icons/com.tavrin.app.svg DESTINATION ${TAVRIN_ICON_DIR}/scalable/apps
        COMPONENT Tavrin)

# The record of software centres (AppStream).
install(FILES data/com.tavrin.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT Tavrin)

# The manual pages and the package's changelog, compressed as Debian keeps
# them (gzip -9n: the same bytes on every build), and the copyright file.
# Trees configured before kept the earlier default, an address Debian refuses.
if(TAVRIN_PACKAGE_MAINTAINER STREQUAL "Tavrin developers <tavrin@localhost>")
  unset(TAVRIN_PACKAGE_MAINTAINER CACHE)
endif()
set(TAVRIN_PACKAGE_MAINTAINER "Tavrin developers <maintainers@tavrin.example.org>" CACHE STRING
    "Maintainer field of the Debian package, and the signature of its changelog")
set(TAVRIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tavrin)
set(tavrin_docs_dir ${CMAKE_BINARY_DIR}/docs)
set(tavrin_docs "")
foreach(doc man/tavrin.1 man/tavrin_app.1 doc/changelog)
  get_filename_component(name ${doc} NAME)
  configure_file(data/${doc}.in ${tavrin_docs_dir}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${tavrin_docs_dir}/${name}.gz
    COMMAND gzip -9nkf ${tavrin_docs_dir}/${name}
    DEPENDS ${tavrin_docs_dir}/${name}
    VERBATIM)
  list(APPEND tavrin_docs ${tavrin_docs_dir}/${name}.gz)
endforeach()
add_custom_target(tavrin_docs ALL DEPENDS ${tavrin_docs})
install(FILES ${tavrin_docs_dir}/tavrin.1.gz ${tavrin_docs_dir}/tavrin_app.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tavrin)
install(FILES data/doc/copyright ${tavrin_docs_dir}/changelog.gz DESTINATION ${TAVRIN_DOC_DIR}
        COMPONENT Tavrin)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -DHELPER_DIR=${TAVRIN_HELPER_DIR} -DDOC_DIR=${TAVRIN_DOC_DIR}
          -P ${CMAKE_SOURCE_DIR}/cmake/install/uninstall.cmake
  COMMENT "Removing the files of the last install"
  VERBATIM)

# This build tree installed into a temporary prefix, and the installed programs
# started from there in a private X session.
pkg_check_modules(TAVRIN_INSTALL_TEST REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0 x11)
tavrin_session_test(install_session_test
  SOURCES tests/integration/install_test.cpp
  DEPS tavrin_db tavrin_platform_updater tavrin_test_http_server PkgConfig::TAVRIN_UPDATER_SODIUM
       PkgConfig::TAVRIN_INSTALL_TEST
  TIMEOUT 300)
target_compile_definitions(install_session_test PRIVATE
  CMAKE_COMMAND="${CMAKE_COMMAND}" TAVRIN_BUILD_DIR="${CMAKE_BINARY_DIR}"
  TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVRIN_HELPER_DIR="${TAVRIN_HELPER_DIR}"
  TAVRIN_DOC_DIR="${TAVRIN_DOC_DIR}"
  TAVRIN_CLI_PATH="$<TARGET_FILE:tavrin>" TAVRIN_VERSION_TEXT="${PROJECT_VERSION}")
add_dependencies(install_session_test tavrin tavrin_app tavrin_copy tavrin_docs)

add_test(NAME package_test
  COMMAND ${CMAKE_SOURCE_DIR}/tests/integration/package_test.sh ${CMAKE_BINARY_DIR}
          ${PROJECT_VERSION} ${TAVRIN_HELPER_DIR})
set_tests_properties(package_test PROPERTIES TIMEOUT 300)
# Both install the component, which rewrites its manifest in the build tree.
set_tests_properties(install_session_test package_test PROPERTIES RESOURCE_LOCK tavrin_install)

# The Debian package: the same component under /usr, its dependencies read
# from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Clipboard history for the X11 desktop")
# Lines of at most 79 characters, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
    "Tavrin stays in the tray, records every text and picture you copy in X11
programs, and pastes any entry back into the program in front: from its
window, a quick list at the pointer, digit hotkeys or one after another. The
command-line tool tavrin lists, prints, copies back, exports and counts the
same history.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tavrin;Tavrin;/")
# The prefix reaches the install step itself (DESTDIR staging), so the menu
# entry names /usr/bin/tavrin_app, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVRIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Links and the log folder open through xdg-open; sync passwords and the model
# key need a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, gnome-keyring")
include(CPack)

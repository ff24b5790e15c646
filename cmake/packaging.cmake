# Installation rules and packages (cmake --install, cpack): the program, the desktop entry, the
# bundle icons in the hicolor theme under the application identifier, and the documented example
# of the installation settings. The installation file itself is never shipped: it belongs to each
# installation (/etc/velmora-torvane/installation.json).
include(GNUInstallDirs)

# Identity from the application configuration, so the package and the program agree.
file(READ ${CMAKE_SOURCE_DIR}/config/app.json VT_APP_JSON)
string(JSON VT_APP_VERSION GET "${VT_APP_JSON}" version)
string(JSON VT_APP_IDENTIFIER GET "${VT_APP_JSON}" identifier)
string(JSON VT_APP_PRODUCT GET "${VT_APP_JSON}" product_name)
string(JSON VT_APP_PACKAGE GET "${VT_APP_JSON}" package package_name)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/app.json)

set(VT_PACKAGE_MAINTAINER "VelmoraTorvane developers <developers@velmora.invalid>"
    CACHE STRING "Maintainer named in the packages")

install(TARGETS velmora-torvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/${VT_APP_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Bundle icons at their sizes; the double-density 128 px icon goes to the theme's scaled folder.
set(VT_ICON_DIRS "32x32:32x32" "128x128:128x128" "128x128@2x:128x128@2")
foreach(entry ${VT_ICON_DIRS})
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 icon_file)
  list(GET pair 1 theme_dir)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${icon_file}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${theme_dir}/apps
          RENAME ${VT_APP_IDENTIFIER}.png)
endforeach()

set(VT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${VT_APP_PACKAGE})
install(FILES ${CMAKE_SOURCE_DIR}/config/installation.example.json DESTINATION ${VT_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${VT_DOC_DIR})
# Debian wants a compressed changelog without a time stamp in it (gzip -n).
set(VT_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${VT_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${VT_CHANGELOG_GZ}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(vt_package_docs ALL DEPENDS ${VT_CHANGELOG_GZ})
install(FILES ${VT_CHANGELOG_GZ} DESTINATION ${VT_DOC_DIR})

# Packages: a Debian package and a plain archive.
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME ${VT_APP_PACKAGE})
set(CPACK_PACKAGE_VERSION ${VT_APP_VERSION})
set(CPACK_PACKAGE_VENDOR ${VT_APP_PRODUCT})
set(CPACK_PACKAGE_CONTACT ${VT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "digital-human video studio for short-video creators")
set(CPACK_PACKAGE_DESCRIPTION
  "${VT_APP_PRODUCT} makes digital-human videos (avatar and voice clones,
speech synthesis, lip-sync works), writes copy and covers, and prepares
posts for Douyin. The remote services it uses are named in the
installation settings, /etc/velmora-torvane/installation.json (see
installation.example.json in the documentation folder).")
set(CPACK_PACKAGE_FILE_NAME "${VT_APP_PACKAGE}_${VT_APP_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/node_modules/;/\\.git/")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the library dependencies do not name them: microphone capture to WAV
# and the media playback of the web view (H.264/AAC through libav).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav, hicolor-icon-theme")
# libcurl and OpenSSL's libcrypto are opened on first use (src/base/lazy_library.hpp), so the
# program is not linked against them and dpkg-shlibdeps does not see them: their packages are
# named here as the shlibs files of the packages that hold them name them.
find_program(VT_DPKG_QUERY dpkg-query)
foreach(soname libcurl.so.4 libcrypto.so.3)
  string(REGEX REPLACE "^(.+)\\.so\\.(.+)$" "\\1 \\2" shlibs_key ${soname})
  find_library(VT_LAZY_${soname} NAMES ${soname})
  if(NOT VT_DPKG_QUERY OR NOT VT_LAZY_${soname})
    continue()
  endif()
  execute_process(COMMAND ${VT_DPKG_QUERY} -S ${VT_LAZY_${soname}} OUTPUT_VARIABLE owner
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE ":[^:]*$" "" owner "${owner}")
  execute_process(COMMAND ${VT_DPKG_QUERY} --control-path ${owner} shlibs OUTPUT_VARIABLE shlibs
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT shlibs OR NOT EXISTS ${shlibs})
    message(FATAL_ERROR "no shlibs file names the package of ${soname} (${VT_LAZY_${soname}})")
  endif()
  file(STRINGS ${shlibs} entry REGEX "^${shlibs_key} ")
  string(REPLACE "${shlibs_key} " "" entry "${entry}")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${entry}")
endforeach()
# The page's Chinese text and its status marks (colour emoji) need these fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji, gstreamer1.0-pulseaudio, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# pkg-config files for hosts that do not use CMake, and the Debian package
# (`cpack -G DEB` in the build folder).

# --- pkg-config ----------------------------------------------------------------
# The prefix is found from the .pc file's own place, so that an install with
# `cmake --install --prefix DIR` or an unpacked .deb needs no rewriting.
set(ZIVIR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZIVIR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZIVIR_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ZIVIR_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH up "/prefix/${ZIVIR_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ZIVIR_PC_PREFIX "\${pcfiledir}/${up}")
  set(ZIVIR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ZIVIR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(name IN ITEMS ZivirEvavaveredIvedor ZivirColorTable ZivirColorObjects ZivirColorQC ZivirClassifierFile
                     ZivirColorModel)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${ZIVIR_PKGCONFIG_DIR})
endforeach()

# --- Debian packages ------------------------------------------------------------
# One package per install component (`cpack -G DEB` in the build folder):
#   runtime     libzivirevavaveredivedor1       the shared libraries
#   dev         libzivirevavaveredivedor-dev    headers, CMake package, pkg-config, examples
#   python      python3-zivir                   the zivir package for Debian's python3, launchers
#   colorclass  zivir-colorclass                the colorclass program
#   gstreamer   gstreamer1.0-zivir              the GStreamer plugin
# A folder that installs into a component besides runtime and dev names it
# once, next to its install rules, so that its package is made:
#   set_property(GLOBAL APPEND PROPERTY ZIVIR_DEB_COMPONENTS gstreamer)
# dpkg-shlibdeps gives each the libraries its own files need; a package
# of the project's files depends on the runtime package of the same version.
# Included last, once every folder has said what it installs.
set(ZIVIR_PACKAGE_MAINTAINER "ZivirEvavaveredIvedor maintainers <maintainers@zivir.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zivirevavaveredivedor)
set(CPACK_PACKAGE_VENDOR "ZivirEvavaveredIvedor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZIVIR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZIVIR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zivir.invalid/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The runtime package's libraries, for dpkg-shlibdeps of the packages that
# link them: it runs in each component's staging folder, beside runtime's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})

set_property(GLOBAL APPEND PROPERTY ZIVIR_DEB_COMPONENTS runtime dev)
set(zivir_summary_intro "colour classifier for machine-vision hosts")
string(CONCAT zivir_description_intro
       "A colour classifier for machine-vision hosts: teach colour classes by example,\n"
       "classify pixels and frames, save and load the trained classifier.\n")
# zivir_deb_package(<component> <package> <section> <summary> <description>
#                   [DEPENDS <component>...]): the Debian fields of one package.
function(zivir_deb_package component package section summary description)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "" "DEPENDS")
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  # cpack indents each line of the description and marks an empty one " .".
  set(CPACK_COMPONENT_${upper}_DESCRIPTION
      "${zivir_summary_intro} - ${summary}\n${zivir_description_intro}\n${description}"
      PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${arg_DEPENDS} PARENT_SCOPE)
  get_property(packaged GLOBAL PROPERTY ZIVIR_DEB_COMPONENTS)
  if(NOT component IN_LIST packaged)
    return()
  endif()
  # The copyright and changelog every Debian package carries.
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${doc}
          COMPONENT ${component})
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${doc}
          COMPONENT ${component})
endfunction()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
file(ARCHIVE_CREATE OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
     PATHS ${PROJECT_BINARY_DIR}/debian/changelog FORMAT raw COMPRESSION GZip
     COMPRESSION_LEVEL 9 MTIME 0)

zivir_deb_package(runtime libzivirevavaveredivedor${PROJECT_VERSION_MAJOR} libs
                  "shared libraries"
                  "The classifier, its settings library and the companions: colour table,\ncolour quality control, classifier files and colour models.")
# The shlibs file and ldconfig trigger of a package of shared libraries (only
# the runtime package has libraries with a soname).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
zivir_deb_package(dev libzivirevavaveredivedor-dev libdevel
                  "development files"
                  "C++17 headers, the CMake package (find_package with components),\npkg-config files and the examples."
                  DEPENDS runtime)
zivir_deb_package(python python3-zivir python
                  "Python 3 package"
                  "The zivir package for Debian's python3 (numpy arrays, Dask, the web\nworkbench) with its launchers zivir-python and zivir-workbench."
                  DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-tifffile")
zivir_deb_package(colorclass zivir-colorclass graphics
                  "colorclass program"
                  "colorclass teaches and classifies PNG, JPEG and TIFF pictures from the\ncommand line and writes maps, legends and reports."
                  DEPENDS runtime)
zivir_deb_package(gstreamer gstreamer1.0-zivir video
                  "GStreamer plugin"
                  "A GStreamer element that classifies the frames of a video stream."
                  DEPENDS runtime)
get_property(CPACK_COMPONENTS_ALL GLOBAL PROPERTY ZIVIR_DEB_COMPONENTS)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

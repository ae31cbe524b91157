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

# --- Debian package -------------------------------------------------------------
# One package: the libraries (classifier, settings, colour table, colour
# quality control, colour models), headers, CMake package, pkg-config files and colorclass.
# The Python package installs under a component of its own and stays out (it
# would need Debian's numpy besides).
set(ZIVIR_PACKAGE_MAINTAINER "ZivirEvavaveredIvedor maintainers <maintainers@zivir.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zivirevavaveredivedor)
set(CPACK_PACKAGE_VENDOR "ZivirEvavaveredIvedor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION} for machine-vision hosts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A colour classifier for machine-vision hosts: teach colour classes by example, "
       "classify pixels and frames, save and load the trained classifier. With the compiled "
       "colour table, colour quality control, headers, CMake and pkg-config files, and the "
       "example host colorclass.")
set(CPACK_PACKAGE_CONTACT "${ZIVIR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZIVIR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Dependencies from the shared objects (libpng, libjpeg, libtiff, libgomp,
# the C++ runtime); the package's own libraries are found beside them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Zivir;/")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

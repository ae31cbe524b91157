# Builds the Debian package with cpack, checks its fields and contents with
# dpkg-deb, then unpacks it into a scratch root: colorclass runs from there,
# and hosts of the colour table and of colour quality control build against
# it with pkg-config.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "cpack -G DEB failed:\n${output}")
endif()
file(GLOB debs ${WORK_DIR}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${WORK_DIR}, found: ${debs}")
endif()
message(STATUS "package: ${debs}")

function(field name out)
  execute_process(COMMAND ${DPKG_DEB} -f ${debs} ${name} OUTPUT_VARIABLE text
                  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result)
    message(FATAL_ERROR "dpkg-deb -f ${name} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
field(Package package)
field(Version version)
field(Depends depends)
field(Maintainer maintainer)
if(NOT package STREQUAL "zivirevavaveredivedor" OR NOT version STREQUAL VERSION)
  message(FATAL_ERROR "package '${package}' version '${version}'")
endif()
if(maintainer STREQUAL "")
  message(FATAL_ERROR "the package names no maintainer")
endif()
# What the shared objects need, as dpkg-shlibdeps finds it.
foreach(dependency IN ITEMS libc6 libstdc\\+\\+6 libgomp1 libpng16-16 libjpeg62-turbo libtiff6)
  if(NOT depends MATCHES "(^|, )${dependency}( |,|$)")
    message(FATAL_ERROR "Depends lacks ${dependency}: ${depends}")
  endif()
endforeach()
message(STATUS "Depends: ${depends}")

execute_process(COMMAND ${DPKG_DEB} -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "dpkg-deb -c failed")
endif()
# Each line ends with the path (and "-> target" for a link).
string(REGEX MATCHALL "\\./usr/[^ \n]*" paths "${listing}")
set(lib ./usr/${LIBDIR})
set(expected
    ./usr/bin/colorclass
    ./usr/include/ZivirEvavaveredIvedor/ColorClassifier.h
    ./usr/include/ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h
    ./usr/include/ZivirEvavaveredIvedor/ColorTable.h
    ./usr/include/ZivirEvavaveredIvedor/ColorTableExport.h
    ./usr/include/ZivirEvavaveredIvedor/ColorObjects.h
    ./usr/include/ZivirEvavaveredIvedor/ColorObjectsExport.h
    ./usr/include/ZivirEvavaveredIvedor/CodePaths.h
    ./usr/include/ZivirEvavaveredIvedor/Export.h
    ./usr/include/ZivirEvavaveredIvedor/ColorDistance.h
    ./usr/include/ZivirEvavaveredIvedor/ColorSpaces.h
    ./usr/include/ZivirEvavaveredIvedor/CounterExampleThresholds.h
    ./usr/include/ZivirEvavaveredIvedor/ColorQCExport.h
    ./usr/include/ZivirEvavaveredIvedor/ClassifierFile.h
    ./usr/include/ZivirEvavaveredIvedor/ColorModel.h
    ./usr/include/VekSetting/VekSetting.h
    ${lib}/cmake/ZivirEvavaveredIvedor/ZivirEvavaveredIvedorConfig.cmake
    ${lib}/cmake/ZivirEvavaveredIvedor/ZivirEvavaveredIvedorConfigVersion.cmake
    ${lib}/cmake/ZivirEvavaveredIvedor/ZivirEvavaveredIvedorTargets.cmake
    ${lib}/pkgconfig/ZivirEvavaveredIvedor.pc
    ${lib}/pkgconfig/ZivirColorTable.pc
    ${lib}/pkgconfig/ZivirColorObjects.pc
    ${lib}/pkgconfig/ZivirColorQC.pc
    ${lib}/pkgconfig/ZivirClassifierFile.pc
    ${lib}/pkgconfig/ZivirColorModel.pc)
foreach(library IN ITEMS ZivirEvavaveredIvedor ZivirColorTable ZivirColorObjects ZivirColorQC
                        ZivirClassifierFile ZivirColorModel
                        VekSetting)
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  list(APPEND expected ${lib}/lib${library}.so ${lib}/lib${library}.so.${major}
       ${lib}/lib${library}.so.${VERSION})
endforeach()
# The GStreamer plugin, where the build made one.
if(GST_PLUGIN)
  list(APPEND expected ./usr/${GST_PLUGIN})
endif()
foreach(path IN LISTS expected)
  if(NOT path IN_LIST paths)
    message(SEND_ERROR "the package lacks ${path}")
  endif()
endforeach()
foreach(path IN LISTS paths)
  if(path MATCHES "python|dist-packages|/tests?/|/bench")
    message(SEND_ERROR "the package holds ${path}, which does not belong in it")
  endif()
endforeach()
list(LENGTH paths count)
message(STATUS "${count} paths in the package, all expected ones among them")

# Unpacked into a scratch root: the program finds its libraries beside it.
set(root ${WORK_DIR}/root)
execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${root} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "dpkg-deb -x failed")
endif()
execute_process(COMMAND ${root}/usr/bin/colorclass --version OUTPUT_VARIABLE version_line
                RESULT_VARIABLE result)
if(result OR NOT version_line MATCHES "^colorclass ")
  message(FATAL_ERROR "the packaged colorclass --version failed (${result}): ${version_line}")
endif()
zivir_build_pkg_config_hosts(${root}/usr/${LIBDIR}/pkgconfig ${root}/usr/${LIBDIR}
                             package_host:${HOST_SOURCE}:ZivirColorTable
                             qc_host:${QC_HOST_SOURCE}:ZivirColorQC
                             model_host:${MODEL_HOST_SOURCE}:ZivirColorModel)

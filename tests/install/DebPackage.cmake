# Builds the Debian packages with cpack and checks each: its fields, its
# dependencies (what its own files need, nothing more), its contents and
# lintian's verdict (no errors). Then asks apt whether the packages install
# on this machine's Debian (a simulation: nothing is installed), unpacks
# them into an empty root and runs each from there: colorclass, the Python
# package through its launcher, hosts built with find_package and with
# pkg-config.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "cpack -G DEB failed:\n${output}")
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(runtime libzivirevavaveredivedor${major})
set(lib ./usr/${LIBDIR})

# Each package: name, what its Depends must hold, what it must not, paths it
# must hold. Depends entries are regular expressions of package names.
set(runtime_needs libc6 libstdc\\+\\+6 libgomp1)
set(runtime_not libpng16-16 libjpeg62-turbo libtiff6 libcairo2 python3)
set(runtime_paths)
foreach(library IN ITEMS ZivirEvavaveredIvedor ZivirColorTable ZivirColorObjects ZivirColorQC
                        ZivirClassifierFile ZivirColorModel VekSetting)
  list(APPEND runtime_paths ${lib}/lib${library}.so.${major} ${lib}/lib${library}.so.${VERSION})
endforeach()
set(dev_needs ${runtime})
set(dev_not libpng16-16 libcairo2 python3)
set(dev_paths ./usr/include/ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h
              ./usr/include/ZivirEvavaveredIvedor/ClassifierFile.h
              ./usr/include/ZivirEvavaveredIvedor/ColorObjects.h
              ./usr/include/VekSetting/VekSetting.h
              ${lib}/libZivirEvavaveredIvedor.so ${lib}/libZivirColorTable.so
              ${lib}/cmake/ZivirEvavaveredIvedor/ZivirEvavaveredIvedorConfig.cmake
              ${lib}/cmake/ZivirEvavaveredIvedor/ZivirEvavaveredIvedorTargets.cmake
              ${lib}/pkgconfig/ZivirEvavaveredIvedor.pc ${lib}/pkgconfig/ZivirColorModel.pc
              ${lib}/pkgconfig/ZivirColorObjects.pc
              ./usr/share/ZivirEvavaveredIvedor/examples/inspect_frames.cpp)
set(colorclass_needs ${runtime} libpng16-16 libjpeg62-turbo libtiff6 libcairo2)
set(colorclass_not python3)
set(colorclass_paths ./usr/bin/colorclass)
set(python_needs ${runtime} python3 python3-numpy)
set(python_not libcairo2)
set(python_paths ./usr/bin/zivir-python ./usr/bin/zivir-workbench
                 ./usr/${PYTHON_DIR}/zivir/__init__.py ./usr/${PYTHON_DIR}/zivir/visuals.py)
set(packages runtime:${runtime} dev:libzivirevavaveredivedor-dev)
if(COLORCLASS)
  list(APPEND packages colorclass:zivir-colorclass)
endif()
if(PYTHON_DIR)
  list(APPEND packages python:python3-zivir)
endif()
# The GStreamer plugin, where the build made one.
set(gstreamer_needs ${runtime})
set(gstreamer_not python3 libcairo2)
set(gstreamer_paths ./usr/${GST_PLUGIN})
if(GST_PLUGIN)
  list(APPEND packages gstreamer:gstreamer1.0-zivir)
endif()

find_program(LINTIAN lintian)
set(debs)
foreach(entry IN LISTS packages)
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 kind)
  list(GET entry 1 name)
  file(GLOB deb ${WORK_DIR}/${name}_${VERSION}_*.deb)
  if(NOT deb)
    file(GLOB made ${WORK_DIR}/*.deb)
    message(FATAL_ERROR "cpack made no ${name}; it made: ${made}")
  endif()
  list(APPEND debs ${deb})
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Package Version Depends Section
                  OUTPUT_VARIABLE fields RESULT_VARIABLE result)
  if(result OR NOT fields MATCHES "Package: ${name}\n" OR NOT fields MATCHES "Version: ${VERSION}\n")
    message(FATAL_ERROR "${name}: fields\n${fields}")
  endif()
  string(REGEX MATCH "Depends: [^\n]*" depends "${fields}")
  message(STATUS "${name}: ${depends}")
  foreach(dependency IN LISTS ${kind}_needs)
    if(NOT depends MATCHES "[ ,]${dependency}( |,|$)")
      message(SEND_ERROR "${name} does not depend on ${dependency}: ${depends}")
    endif()
  endforeach()
  foreach(dependency IN LISTS ${kind}_not)
    if(depends MATCHES "[ ,]${dependency}( |,|$)")
      message(SEND_ERROR "${name} depends on ${dependency}, which it does not need: ${depends}")
    endif()
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  string(REGEX MATCHALL "\\./usr/[^ \n]*" paths "${listing}")
  foreach(path IN LISTS ${kind}_paths ./usr/share/doc/${name}/copyright)
    if(NOT path IN_LIST paths)
      message(SEND_ERROR "${name} lacks ${path}")
    endif()
  endforeach()
  if(LINTIAN)
    execute_process(COMMAND ${LINTIAN} --no-cfg ${deb} OUTPUT_VARIABLE report
                    ERROR_VARIABLE report)
    if(report MATCHES "(^|\n)E: ")
      message(SEND_ERROR "lintian finds errors in ${name}:\n${report}")
    endif()
    message(STATUS "${name}: lintian: ${report}")
  endif()
endforeach()
# apt resolves every dependency from this machine's Debian (nothing installed).
if(APT_GET)
  execute_process(COMMAND ${APT_GET} install --simulate --no-install-recommends ${debs}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "apt-get cannot install the packages:\n${output}")
  endif()
endif()

# Unpacked into an empty root: each runs from there with no variable set.
set(root ${WORK_DIR}/root)
foreach(deb IN LISTS debs)
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${root} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed")
  endif()
endforeach()
if(COLORCLASS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=LD_LIBRARY_PATH
                          ${root}/usr/bin/colorclass --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(result OR NOT help MATCHES "colorclass")
    message(FATAL_ERROR "the packaged colorclass --help failed (${result}): ${help}")
  endif()
endif()
if(PYTHON_DIR)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH
                          ${root}/usr/bin/zivir-python -c
                          "import zivir; assert zivir.__file__.startswith('${root}/'), zivir.__file__; print('python3-zivir:', zivir.__file__)"
                  RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "import zivir from the packaged python3-zivir failed: ${result}")
  endif()
endif()
zivir_build_pkg_config_hosts(${root}/usr/${LIBDIR}/pkgconfig ${root}/usr/${LIBDIR}
                             package_host:${HOST_SOURCE_DIR}/main.cpp:ZivirColorTable
                             qc_host:${HOST_SOURCE_DIR}/qc_host.cpp:ZivirColorQC
                             model_host:${HOST_SOURCE_DIR}/model_host.cpp:ZivirColorModel)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host
                        -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS} -Wl,-rpath,${root}/usr/${LIBDIR}"
                RESULT_VARIABLE result)
if(NOT result)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/host RESULT_VARIABLE result)
endif()
if(NOT result)
  execute_process(COMMAND ${WORK_DIR}/host/all_host RESULT_VARIABLE result)
endif()
if(result)
  message(FATAL_ERROR "a host with find_package over the unpacked packages failed: ${result}")
endif()

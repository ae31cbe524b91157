# Installs the build tree into a fresh prefix, then configures, builds and
# runs small hosts that find the package with find_package() (components,
# the umbrella target, the README's first C++ snippet), from the prefix and
# from the build tree, and the installed examples; and, when
# PYTHON and PYTHON_DIR are given, imports the installed Python package from
# the prefix and classifies with it.
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

zivir_install_build_tree(${prefix})

# The README's first C++ snippet, exactly as it stands there.
file(READ ${README} readme)
string(REGEX MATCH "```cpp\n([^`]*)```" snippet "${readme}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "README.md has no C++ snippet")
endif()
file(WRITE ${WORK_DIR}/readme_snippet.cpp "${CMAKE_MATCH_1}")

# Configures and builds the CMake project in source into build with the
# given -D options; fails with what if it cannot.
function(build_project source build what)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${build} -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                          "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                          "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}" ${ARGN}
                  RESULT_VARIABLE result)
  if(NOT result)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} RESULT_VARIABLE result)
  endif()
  if(result)
    message(FATAL_ERROR "${what} failed")
  endif()
endfunction()

# Runs each program; fails naming the one that fails.
function(run_programs)
  foreach(program IN LISTS ARGN)
    execute_process(COMMAND ${program} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
    if(result)
      message(FATAL_ERROR "${program} failed: ${result}")
    endif()
  endforeach()
endfunction()

# Components and the umbrella target, from the installed prefix and from
# the build tree.
set(hosts package_host model_host all_host readme_snippet)
build_project(${HOST_SOURCE_DIR} ${WORK_DIR}/host "the host against the installed package"
              -DCMAKE_PREFIX_PATH=${prefix} -DREADME_SNIPPET=${WORK_DIR}/readme_snippet.cpp)
list(TRANSFORM hosts PREPEND ${WORK_DIR}/host/ OUTPUT_VARIABLE programs)
run_programs(${programs})
build_project(${HOST_SOURCE_DIR} ${WORK_DIR}/build-tree-host "the host against the build tree"
              -DZivirEvavaveredIvedor_DIR=${BUILD_DIR})
run_programs(${WORK_DIR}/build-tree-host/package_host ${WORK_DIR}/build-tree-host/all_host)

# A component the package does not have is refused by name.
file(WRITE ${WORK_DIR}/unknown/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(UnknownComponent LANGUAGES NONE)
find_package(ZivirEvavaveredIvedor CONFIG REQUIRED COMPONENTS ColorTable NoSuchPart)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/unknown -B ${WORK_DIR}/unknown/build
                        -DCMAKE_PREFIX_PATH=${prefix}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT result OR NOT output MATCHES "'NoSuchPart' is no component of the package")
  message(FATAL_ERROR "find_package with an unknown component (${result}):\n${output}")
endif()

# The example installed with the package, built as its folder stands.
build_project(${prefix}/share/ZivirEvavaveredIvedor/examples ${WORK_DIR}/examples
              "the installed examples" -DCMAKE_PREFIX_PATH=${prefix})
run_programs(${WORK_DIR}/examples/classify_loop ${WORK_DIR}/examples/inspect_frames)
if(NOT EXISTS ${WORK_DIR}/inspect_frames.zclf)
  message(FATAL_ERROR "the installed inspect_frames example saved no classifier file")
endif()

if(PYTHON)
  # The installed launcher finds the installed package by itself, whatever
  # PYTHONPATH says and whichever python3 comes first on PATH.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH
                          ${prefix}/bin/zivir-python -c
                          "import sys, numpy as np, zivir; c = zivir.Classifier('rgb'); c.teach_pixels(np.full((2, 3), 9, np.uint8), c.add_class()); assert (c.compile().classify(np.full((2, 2, 3), 9, np.uint8)) == 1).all(); assert zivir.__file__.startswith('${prefix}/${PYTHON_DIR}/'), zivir.__file__; assert sys.executable == '${PYTHON}', sys.executable; print('python: installed zivir from', zivir.__file__)"
                  RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "the installed Python package failed: ${result}")
  endif()
  execute_process(COMMAND ${prefix}/bin/zivir-workbench --help OUTPUT_VARIABLE help
                  RESULT_VARIABLE result)
  if(result OR NOT help MATCHES "picture")
    message(FATAL_ERROR "the installed zivir-workbench failed (${result}): ${help}")
  endif()
endif()

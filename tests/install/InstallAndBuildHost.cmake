# Installs the build tree into a fresh prefix, then configures, builds and
# runs a small host that finds the package with find_package(); and, when
# PYTHON and PYTHON_DIR are given, imports the installed Python package from
# the prefix and classifies with it.
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

zivir_install_build_tree(${prefix})

execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
                        -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "configuring the host against the installed package failed")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/host RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building the host against the installed package failed")
endif()

execute_process(COMMAND ${WORK_DIR}/host/package_host RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the host built against the installed package failed: ${result}")
endif()
execute_process(COMMAND ${WORK_DIR}/host/model_host RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the model host built against the installed package failed: ${result}")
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

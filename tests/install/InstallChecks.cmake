# Steps shared by the install checks (run with cmake -P).

# Installs the build tree BUILD_DIR into prefix; fails if it cannot.
function(zivir_install_build_tree prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "install into ${prefix} failed")
  endif()
endfunction()

# Builds each host NAME:SOURCE:MODULE[,MODULE...] given after the two
# folders the way a project without CMake does, with `pkg-config --cflags
# --libs MODULE...` over the .pc files in pc_dir alone, with an rpath to
# lib_dir, and runs it. The flags must link the classifier and each
# module's own library. Reads
# CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS, PKG_CONFIG and WORK_DIR.
function(zivir_build_pkg_config_hosts pc_dir lib_dir)
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${EXE_LINKER_FLAGS}")
  foreach(host IN LISTS ARGN)
    string(REPLACE ":" ";" host "${host}")
    list(GET host 0 name)
    list(GET host 1 source)
    list(GET host 2 modules)
    string(REPLACE "," ";" modules "${modules}")
    # Only these .pc files: none installed elsewhere on the machine.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
                            PKG_CONFIG_LIBDIR=${pc_dir} ${PKG_CONFIG} --cflags --libs ${modules}
                    OUTPUT_VARIABLE flags RESULT_VARIABLE result
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result)
      message(FATAL_ERROR "pkg-config --cflags --libs ${modules} over ${pc_dir} failed")
    endif()
    message(STATUS "${name}: pkg-config --cflags --libs ${modules}: ${flags}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    foreach(library IN ITEMS ZivirEvavaveredIvedor ${modules})
      if(NOT "-l${library}" IN_LIST flags)
        message(FATAL_ERROR "pkg-config ${modules} does not link -l${library}")
      endif()
    endforeach()
    execute_process(COMMAND ${CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Werror
                            ${cxx_flags} ${source} ${flags} -Wl,-rpath,${lib_dir} ${linker_flags}
                            -o ${WORK_DIR}/${name}
                    RESULT_VARIABLE result)
    if(result)
      message(FATAL_ERROR "building ${name} with pkg-config's flags (${modules}) failed")
    endif()
    execute_process(COMMAND ${WORK_DIR}/${name} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result)
    if(result)
      message(FATAL_ERROR "${name}, built with pkg-config's flags, failed: ${result}")
    endif()
  endforeach()
endfunction()

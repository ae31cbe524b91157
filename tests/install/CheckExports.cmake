# Every dynamic symbol the library defines must belong to one of its classes
# (members, vtable, typeinfo): CLASSES is a regular expression of their
# names.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                COMMAND ${CXXFILT}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^((${CLASSES})::|(vtable|typeinfo|typeinfo name) for (${CLASSES})$)")
    message(SEND_ERROR "unexpected exported symbol: ${name}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no exported symbols found in ${LIBRARY}")
endif()
message(STATUS "${count} exported symbols, all of ${CLASSES}")

# `cmake --build BUILD --target docs`: the API reference of the public
# headers (Doxyfile at the root), in BUILD/api-docs/html. Doxygen's warnings
# are errors, an undocumented public declaration among them, and every
# public header must have its row on the front page (CheckApiIndex.cmake).
find_program(ZIVIR_DOXYGEN doxygen)
set(ZIVIR_API_DOCS_DIR ${PROJECT_BINARY_DIR}/api-docs)
if(ZIVIR_DOXYGEN)
  add_custom_target(docs
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckApiIndex.cmake
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZIVIR_API_DOCS_DIR}
      COMMAND ${CMAKE_COMMAND} -E env ZIVIR_API_DOCS_DIR=${ZIVIR_API_DOCS_DIR}
              ZIVIR_VERSION=${PROJECT_VERSION} ${ZIVIR_DOXYGEN} Doxyfile
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      COMMENT "API reference: ${ZIVIR_API_DOCS_DIR}/html/index.html"
      VERBATIM)
else()
  add_custom_target(docs
      COMMAND ${CMAKE_COMMAND} -E echo "doxygen not found: apt-get install doxygen"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
endif()

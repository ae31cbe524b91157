# Run by the docs target (cmake -DSOURCE_DIR=... -P): fails when a public
# header has no row on the API reference's front page (docs/api.md), so a new
# header cannot go unlisted.
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*.h)
file(READ ${SOURCE_DIR}/docs/api.md index)
set(missing)
foreach(header IN LISTS headers)
  string(FIND "${index}" "| `${header}` |" at)
  if(at EQUAL -1)
    list(APPEND missing ${header})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "docs/api.md has no row for: ${missing}")
endif()

# ctest's replay of a fuzz target's seed corpus: writes the seeds with
# WRITER into a fresh SEEDS folder, then feeds each through REPLAY.
file(REMOVE_RECURSE ${SEEDS})
file(MAKE_DIRECTORY ${SEEDS})
execute_process(COMMAND ${WRITER} ${SEEDS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WRITER} ${SEEDS} failed: ${status}")
endif()
execute_process(COMMAND ${REPLAY} ${SEEDS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${REPLAY} ${SEEDS} failed: ${status}")
endif()

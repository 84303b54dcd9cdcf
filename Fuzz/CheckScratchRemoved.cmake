# Runs a replay program with its temporary folder in FOLDER and fails unless it ends with nothing left
# there: a replay makes a scratch folder of its own for the files it writes and must remove it at exit.
# cmake -DPROGRAM=... -DTARGET=... -DINPUTS=... -DFOLDER=... -P CheckScratchRemoved.cmake
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${FOLDER} ${PROGRAM} ${TARGET} ${INPUTS} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${status}")
endif()
file(GLOB left ${FOLDER}/*)
file(REMOVE_RECURSE ${FOLDER})
if(left)
  message(FATAL_ERROR "left behind: ${left}")
endif()

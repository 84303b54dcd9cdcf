# Runs the grammar tool again and compares what it writes with the file the build embedded: two builds
# of the grammars must give the same bytes.
# usage: cmake -DTOOL=... -DEMBEDDED=... -DSCRATCH=... -P CheckReproducible.cmake
execute_process(COMMAND ${TOOL} ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the grammar tool failed: ${status}")
endif()
file(SHA256 ${EMBEDDED} built)
file(SHA256 ${SCRATCH} again)
file(REMOVE ${SCRATCH})
if(NOT built STREQUAL again)
  message(FATAL_ERROR "a second build of the grammars gave other bytes")
endif()
message(STATUS "the grammars are built byte for byte the same")

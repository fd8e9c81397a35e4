# Script mode: writes OUTPUT with the source revision of SOURCE_DIR, touching it only on change.
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR NOT hash MATCHES "^[0-9a-f]+$")
  message(WARNING "No git revision found in ${SOURCE_DIR}; __commit_hash__ reads as zeros.")
  string(REPEAT "0" 40 hash)
endif()
set(content "// Generated at build time: the source revision this library was built from.\n#pragma once\n#define VEXAL_COMMIT_HASH \"${hash}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()

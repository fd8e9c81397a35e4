# Writes OUTPUT with the commit of the source tree SOURCE_DIR (40 zeros outside a git checkout).
# Run at every build; the file is rewritten only when the commit changed, so nothing recompiles otherwise.
find_package(Git QUIET)
set(hash "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE hash ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
string(TOLOWER "${hash}" hash)
if(NOT hash MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 hash)
endif()
set(content "constexpr const char* kCommitHash = \"${hash}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()

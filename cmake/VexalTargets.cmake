# Helpers that keep the per-subsystem CMakeLists files short.

set(VEXAL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# vexal_subsystem(<name> SOURCES ... [LIBS ...])
# Declares the object library vexal_<name>; its objects go into the shared
# library qvAPI. LIBS are linked (and propagated) to everything that uses it.
function(vexal_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target vexal_${name})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC
    ${VEXAL_SOURCE_ROOT}/src ${VEXAL_SOURCE_ROOT}/include ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEXAL_OBJECT_LIBS ${target})
endfunction()

# vexal_consumer_libs(<lib>...)
# Libraries that every program linking the shared library must link as well, without the shared
# library itself linking them (the Python binding's interpreter symbols).
function(vexal_consumer_libs)
  set_property(GLOBAL APPEND PROPERTY VEXAL_CONSUMER_LIBS ${ARGN})
endfunction()

# Builds the shared library from every declared subsystem.
function(vexal_finish_library)
  get_property(objs GLOBAL PROPERTY VEXAL_OBJECT_LIBS)
  add_library(qvAPI SHARED ${VEXAL_SOURCE_ROOT}/src/library.cpp)
  target_include_directories(qvAPI PUBLIC ${VEXAL_SOURCE_ROOT}/src ${VEXAL_SOURCE_ROOT}/include)
  foreach(obj IN LISTS objs)
    target_link_libraries(qvAPI PUBLIC ${obj})
  endforeach()
  get_property(consumerLibs GLOBAL PROPERTY VEXAL_CONSUMER_LIBS)
  if(consumerLibs)
    target_link_libraries(qvAPI INTERFACE ${consumerLibs})
  endif()
  set_target_properties(qvAPI PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# vexal_link_subsystems(<target> <subsystem>...)
# Links the objects of the named subsystems straight into a test or tool, so it
# builds without the rest of the library.
function(vexal_link_subsystems target)
  foreach(sub IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE vexal_${sub})
  endforeach()
endfunction()

# vexal_gtest(<name> SOURCES ... SUBSYSTEMS ... [LIBS ...])
# A GoogleTest executable registered with CTest, linked to the objects of the
# subsystems it tests (list every layer below them too).
function(vexal_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vexal_link_subsystems(${name} ${ARG_SUBSYSTEMS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vexal_benchmark(<name> SOURCES ... [LIBS ...])
function(vexal_benchmark name)
  if(NOT VEXAL_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vexal_link_subsystems(${name} ${ARG_SUBSYSTEMS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
endfunction()

# vexal_fuzz_target(<name> SOURCES ... SUBSYSTEMS ... CORPUS <dir>)
# A fuzz entry point (LLVMFuzzerTestOneInput). With clang it is a libFuzzer
# binary; with any compiler a replay executable runs the corpus as a CTest test.
function(vexal_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${VEXAL_SOURCE_ROOT}/tests/support/FuzzReplayMain.cpp)
  vexal_link_subsystems(${name}_replay ${ARG_SUBSYSTEMS})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${name}_replay PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    vexal_link_subsystems(${name} ${ARG_SUBSYSTEMS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

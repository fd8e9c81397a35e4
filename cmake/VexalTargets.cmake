# Helpers that keep the per-subsystem CMakeLists files short and make the linker enforce the layering.
#
# Every subsystem is a static library vexal_<name> that declares once what it needs: the subsystems
# below it (DEPENDS) and third-party libraries (LIBS, PRIVATE_LIBS). Whatever links a subsystem gets
# the layers below it transitively. Each subsystem is also linked on its own into a check library
# with --no-undefined, so code that calls into a layer it did not declare breaks the build of that
# subsystem. Two binaries are made of these objects, each compiled once: the C library qvAPI (every
# subsystem but the Python binding) and the Python extension module qvPython (the binding and the
# subsystems it builds on). Built with hidden visibility, each exports only its entry points.

set(VEXAL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# Code of the library is hidden unless marked for export (QVAPI_EXPORT, the Python module entry).
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# vexal_subsystem(<name> SOURCES ... [DEPENDS <subsystem>...] [LIBS <lib>...] [PRIVATE_LIBS <lib>...]
#                 [LAYERING_LIBS <lib>...] [NOT_IN_C_LIBRARY])
# Declares the static library vexal_<name>. DEPENDS names the subsystems it builds on (without the
# vexal_ prefix); LIBS are libraries its headers need (propagated to its users), PRIVATE_LIBS those
# only its sources need. Targets named vexal_<subsystem> may also be given in LIBS. LAYERING_LIBS
# resolve, in the layering check only, symbols that the program loading the code provides (the
# interpreter's, for the Python binding). NOT_IN_C_LIBRARY keeps the objects out of qvAPI.
function(vexal_subsystem name)
  cmake_parse_arguments(ARG "NOT_IN_C_LIBRARY" "" "SOURCES;DEPENDS;LIBS;PRIVATE_LIBS;LAYERING_LIBS" ${ARGN})
  set(target vexal_${name})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "Subsystem ${name} has no sources")
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC
    ${VEXAL_SOURCE_ROOT}/src ${VEXAL_SOURCE_ROOT}/include ${CMAKE_CURRENT_BINARY_DIR})
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(${target} PUBLIC vexal_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${target} PROPERTIES VEXAL_LAYERING_LIBS "${ARG_LAYERING_LIBS}")
  set_property(GLOBAL APPEND PROPERTY VEXAL_SUBSYSTEM_TARGETS ${target})
  if(NOT ARG_NOT_IN_C_LIBRARY)
    set_property(GLOBAL APPEND PROPERTY VEXAL_C_LIBRARY_TARGETS ${target})
  endif()
endfunction()

# vexal_subsystem_closure(<out> <target>...)
# The subsystem targets given and every subsystem they build on, directly or through others.
function(vexal_subsystem_closure out)
  get_property(subsystems GLOBAL PROPERTY VEXAL_SUBSYSTEM_TARGETS)
  set(closure "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST closure OR NOT target IN_LIST subsystems)
      continue()
    endif()
    list(APPEND closure ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# vexal_link_objects(<binary> <subsystem target>...)
# Puts every object of the subsystems into the binary, so that code reached only through static
# registration is there as well, and links the libraries they need.
function(vexal_link_objects binary)
  foreach(target IN LISTS ARGN)
    target_sources(${binary} PRIVATE $<TARGET_OBJECTS:${target}>)
    # Brings the subsystems' own libraries; their archives add nothing, every symbol is already in.
    target_link_libraries(${binary} PRIVATE ${target})
  endforeach()
endfunction()

# Links each subsystem alone, with nothing but what it declared, and fails on any symbol left
# undefined. Debug information is not copied: the check only needs symbol resolution.
function(vexal_check_layers)
  get_property(targets GLOBAL PROPERTY VEXAL_SUBSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set(check ${target}_layering)
    add_library(${check} SHARED $<TARGET_OBJECTS:${target}>)
    get_target_property(layeringLibs ${target} VEXAL_LAYERING_LIBS)
    target_link_libraries(${check} PRIVATE ${target} ${layeringLibs})
    target_link_options(${check} PRIVATE -Wl,--no-undefined -Wl,--strip-debug)
    if(VEXAL_ANY_SANITIZER AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang links its sanitizer runtime only into programs: a shared library of instrumented
      # objects names the runtime's shared form, or every check call would be left undefined.
      target_link_options(${check} PRIVATE -shared-libsan)
    endif()
    set_target_properties(${check} PROPERTIES LINKER_LANGUAGE CXX
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layering)
  endforeach()
endfunction()

# Builds the C library from the objects of every subsystem it holds and checks the layering. It
# needs nothing that it does not link itself: no symbol is left for a program to provide.
function(vexal_finish_library)
  get_property(targets GLOBAL PROPERTY VEXAL_C_LIBRARY_TARGETS)
  add_library(qvAPI SHARED ${VEXAL_SOURCE_ROOT}/src/library.cpp)
  target_include_directories(qvAPI PUBLIC ${VEXAL_SOURCE_ROOT}/include)
  vexal_link_objects(qvAPI ${targets})
  set(exports ${VEXAL_SOURCE_ROOT}/cmake/qvAPI.map)
  target_link_options(qvAPI PRIVATE -Wl,--version-script=${exports})
  if(NOT VEXAL_ANY_SANITIZER)
    # Instrumented code calls a sanitizer runtime that clang links only into programs.
    target_link_options(qvAPI PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(qvAPI PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${exports})
  # Clang links no sanitizer runtime into shared libraries, so an instrumented subsystem cannot be
  # linked alone with --no-undefined; the layering is checked by the other builds.
  if(NOT VEXAL_FUZZ)
    vexal_check_layers()
  endif()
endfunction()

# vexal_link_subsystems(<target> <subsystem>...)
# Links the named subsystems (and through them the layers below) into a test, tool or example.
function(vexal_link_subsystems target)
  foreach(sub IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE vexal_${sub})
  endforeach()
endfunction()

# Test sources whose file-local names (helpers, fixtures, constants of the same name) meet those of
# another source of the same program: each is compiled on its own. Renaming such a name lets the
# source join its program's batch, which saves the compilation of every header it includes.
set(VEXAL_TESTS_COMPILED_ALONE
    acquisition/GridCells_test.cpp
    awg/CompileLimits_test.cpp
    awg/ErrorMessages_test.cpp
    awg/MathCompiler_test.cpp
    awg/backend/Assembler_test.cpp
    awg/driver/CompileDriver_test.cpp
    awg/Compiler_test.cpp
    awg/elf/Elf_test.cpp
    awg/wavefiles/WaveFiles_test.cpp
    awg/wavefiles/WaveTextReading_test.cpp
    connection/binmsg/BinmsgPoll_test.cpp
    discovery/DiscoveryDatagrams_test.cpp
    discovery/DiscoveryRecords_test.cpp
    fileformats/saving/SaveInterface_test.cpp
    impedance/CalibTraces_test.cpp
    # a check compiles it again with its own command (modules_compile_refusals)
    modules/framework/ModuleParam_test.cpp)

# vexal_test_compilation(<target> <subsystem>...)
# What a GoogleTest source is compiled with: the subsystems it tests, GoogleTest and the tests'
# support headers. A test's own code is checks and set-up around calls into the optimised library:
# it is compiled without optimisation, which takes a third less time for gtest's and the fixtures'
# templates.
function(vexal_test_compilation target)
  vexal_link_subsystems(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  # A program's test sources compiled together as one: most of a test source's time is parsing the
  # same headers, which the batch parses once. File-local names therefore differ across a program's
  # sources; a source whose file-local names still meet another's is compiled alone
  # (VEXAL_TESTS_COMPILED_ALONE).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${VEXAL_SOURCE_ROOT}/tests ${path})
    if(relative IN_LIST VEXAL_TESTS_COMPILED_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# vexal_gtest_objects(<name> SOURCES ... SUBSYSTEMS ...)
# Test sources compiled once, as vexal_gtest compiles them, for more than one test program: the
# object library <name>, whose objects a program takes with $<TARGET_OBJECTS:<name>>.
function(vexal_gtest_objects name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  vexal_test_compilation(${name} ${ARG_SUBSYSTEMS})
endfunction()

# vexal_gtest(<name> SOURCES ... SUBSYSTEMS ... [LIBS ...])
# A GoogleTest executable registered with CTest, linked to the subsystems it tests; the layers
# below them come with them (listing those as well is harmless).
function(vexal_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vexal_test_compilation(${name} ${ARG_SUBSYSTEMS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_LIBS})
  if(VEXAL_TEST_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${VEXAL_TEST_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# vexal_benchmark(<name> SOURCES ... [SUBSYSTEMS ...] [LIBS ...])
function(vexal_benchmark name)
  if(NOT VEXAL_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vexal_link_subsystems(${name} ${ARG_SUBSYSTEMS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
endfunction()

# The flags of the sources that corpus replays and sanitized unit tests compile with AddressSanitizer
# and UndefinedBehaviorSanitizer in an ordinary build. -O1 keeps the sanitizers' reports exact and
# compiles in half the time of the build's -O2 (a third of a clean two-processor build's replay
# sources); the replays run a few hundred inputs, where the optimiser gains nothing.
set(VEXAL_REPLAY_SANITIZE -O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# vexal_fuzz_target(<name> SOURCES ... SUBSYSTEMS ... CORPUS <dir>... [LIBS ...])
# A fuzz entry point (LLVMFuzzerTestOneInput). With any compiler a replay executable <name>_replay
# runs the corpus folders as the CTest test <name>_corpus (the first is the fuzzer's seed corpus;
# further ones hold inputs beyond the sizes the fuzzer makes). With VEXAL_FUZZ (clang) <name> is also a libFuzzer
# binary; it links the subsystems of the same build, which that option instruments, and the target
# `fuzzers` builds them all.
function(vexal_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "CORPUS;SOURCES;SUBSYSTEMS;LIBS" ${ARGN})
  # The replays' main, the same for every one of them, is compiled once.
  if(NOT TARGET vexal_fuzz_replay_main)
    add_library(vexal_fuzz_replay_main OBJECT ${VEXAL_SOURCE_ROOT}/tests/support/FuzzReplayMain.cpp)
  endif()
  add_executable(${name}_replay ${ARG_SOURCES} $<TARGET_OBJECTS:vexal_fuzz_replay_main>)
  vexal_link_subsystems(${name}_replay ${ARG_SUBSYSTEMS})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
  target_include_directories(${name}_replay PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
  # The entry point only hands the input to the optimised library, as a test's own code does;
  # a target that compiles library sources into its replay with the sanitizers raises this to -O1.
  target_compile_options(${name}_replay PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
  if(VEXAL_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    vexal_link_subsystems(${name} ${ARG_SUBSYSTEMS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${VEXAL_SOURCE_ROOT}/tests)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
  endif()
endfunction()

# vexal_python_test_environment(<test>...)
# For tests in which the Python interpreter loads the module: in a sanitizer build (VEXAL_SANITIZE)
# the sanitizer runtime is preloaded, since the interpreter does not carry it, and leak checking is
# left to the C++ tests (the interpreter's own allocations at exit are not the library's). Under
# ThreadSanitizer (VEXAL_TSAN) such tests are disabled: the interpreter does not carry that runtime,
# without which the instrumented module does not load.
function(vexal_python_test_environment)
  if(VEXAL_TSAN)
    set_tests_properties(${ARGN} PROPERTIES DISABLED TRUE)
    return()
  endif()
  if(NOT VEXAL_SANITIZE)
    return()
  endif()
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "LD_PRELOAD=${VEXAL_SANITIZER_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endfunction()

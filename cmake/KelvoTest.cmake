# kelvo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <label>] [FIXTURES <fixture>]
#                [TIMEOUT <seconds>] [COST <seconds>] [WHOLE_PROGRAM])
# One test program per folder; each test case becomes its own CTest test.
# FIXTURES testcamera: every test of the program requires the standard synthetic pictures (written
# by the fixture before them), and the program is compiled with KELVO_TESTCAMERA_DIR (their folder),
# KELVO_TESTCAMERA_GENERATOR and KELVO_PYTHON3 (to generate pictures of its own) as string macros.
# Tests labelled "concurrent" are the ones the ThreadSanitizer build runs: that
# build makes only their programs (target kelvo_concurrent_tests).
# COST: about how long the program's longest tests take. A parallel run starts
# the costliest tests first, so that none of them is left running alone at the
# end (a clean build has no timings of earlier runs to go by).
# WHOLE_PROGRAM marks a program whose tests each start much of the application
# (the shell's main view, say); with the labels "scene", "course" and "gui" it is
# made only where KELVO_WHOLE_PROGRAM_TESTS is on.
# Slots: a parallel run (scripts/test) hands out two kinds through a resource
# file. "cpu", twice as many as the jobs, goes to the tests that compute;
# "scenes", as many as the jobs, to the tests labelled "scene" (the QML scenes,
# the real browser), which mostly wait on their clocks. So a scene neither
# waits for two processors to be free at once (it would start last and run
# alone at the end) nor takes a computing test's place. Every test names its
# slots in RESOURCE_GROUPS: kelvo_add_test does it for its programs, a test
# declared with add_test says "cpu:1" (or as many as its PROCESSORS) or
# "scenes:1" itself. Without the file (a plain ctest) no slot is counted and the
# jobs alone limit the run.
if(NOT TARGET kelvo_concurrent_tests)
  add_custom_target(kelvo_concurrent_tests)
endif()

# The thread checker sees a queued call's hand-over only with the order this
# file gives it (see there): compiled once, linked into every test program.
if(KELVO_SANITIZE STREQUAL "thread" AND NOT TARGET kelvo_thread_checker_order)
  add_library(kelvo_thread_checker_order OBJECT ${PROJECT_SOURCE_DIR}/src/util/thread_checker_queued_calls.cpp)
  kelvo_serves_tests(kelvo_thread_checker_order)
  target_link_libraries(kelvo_thread_checker_order PUBLIC Qt6::Core)
endif()

# Test programs are most of a build's objects, and most of their compile time
# went to optimising code that runs a few times per test: they are compiled
# without optimisation, with line tables only (enough for a backtrace), which
# takes 40 % less time than -O1. The code under test lives in the
# libraries and keeps the build's own flags, and so does the tests' support
# code in its libraries (the test camera's, the engine's): what computes much
# is there. The precompiled headers of test programs take the same flags.
set(KELVO_TEST_COMPILE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")

# kelvo_add_test_support(<name> SOURCES <files...> LIBS <targets...> [FIXTURES testcamera])
# Support code that several test programs share, compiled once into a static library that each of
# them links (rather than once into each program): with the test programs' flags and precompiled
# headers, and with FIXTURES testcamera the same string macros as a program of that fixture. LIBS
# are public: what the support's headers show, its users see.
# The flags of test code (programs and their support libraries) and, with the
# "testcamera" fixture, where the test camera and its generator are.
function(_kelvo_test_code name fixtures)
  target_compile_options(${name} PRIVATE ${KELVO_TEST_COMPILE_OPTIONS} ${KELVO_TEST_NO_COVERAGE})
  kelvo_precompile_headers(${name} TEST)
  if("testcamera" IN_LIST fixtures)
    target_compile_definitions(${name} PRIVATE
      KELVO_TESTCAMERA_DIR="${KELVO_TESTCAMERA_DIR}"
      KELVO_TESTCAMERA_GENERATOR="${KELVO_TESTCAMERA_GENERATOR}"
      KELVO_PYTHON3="${KELVO_PYTHON3}")
  endif()
endfunction()

function(kelvo_add_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${ARG_SOURCES})
  kelvo_serves_tests(${name})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gtest)
  _kelvo_test_code(${name} "${ARG_FIXTURES}")
endfunction()

function(kelvo_add_test name)
  cmake_parse_arguments(ARG "WHOLE_PROGRAM" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  # One label and one fixture at most: test discovery passes properties on unquoted.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${name}: one label per test program")
  endif()
  list(LENGTH ARG_FIXTURES fixture_count)
  if(fixture_count GREATER 1)
    message(FATAL_ERROR "${name}: one fixture per test program")
  endif()
  set(concurrent FALSE)
  if("concurrent" IN_LIST ARG_LABELS)
    set(concurrent TRUE)
  endif()
  # A build that skips a program still declares it (so a folder may go on to
  # configure it) but neither builds nor runs it.
  set(skipped FALSE)
  if(KELVO_SANITIZE STREQUAL "thread" AND NOT concurrent)
    set(skipped TRUE)
  endif()
  if(NOT KELVO_WHOLE_PROGRAM_TESTS AND (ARG_WHOLE_PROGRAM OR ARG_LABELS MATCHES "^(scene|course|gui)$"))
    set(skipped TRUE)
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  kelvo_serves_tests(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(TARGET kelvo_thread_checker_order)
    target_link_libraries(${name} PRIVATE kelvo_thread_checker_order)
  endif()
  # The address checker's build leaves out the fuzzers' coverage counters
  # (see the top CMakeLists.txt): no fuzz target links a test program.
  _kelvo_test_code(${name} "${ARG_FIXTURES}")
  if(skipped)
    return()
  endif()
  if(concurrent)
    add_dependencies(kelvo_concurrent_tests ${name})
  endif()
  set(props)
  if(label_count EQUAL 1)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  if(fixture_count EQUAL 1)
    list(APPEND props FIXTURES_REQUIRED ${ARG_FIXTURES})
  endif()
  # A test that needs longer than the runs' default limit says so itself.
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_COST)
    list(APPEND props COST ${ARG_COST})
  endif()
  if(ARG_LABELS STREQUAL "scene")
    list(APPEND props RESOURCE_GROUPS scenes:1)
  else()
    list(APPEND props RESOURCE_GROUPS cpu:1)
  endif()
  list(PREPEND props PROPERTIES)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()


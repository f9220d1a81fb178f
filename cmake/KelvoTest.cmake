# kelvo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test program per folder; each test case becomes its own CTest test.
# Tests labelled "concurrent" are the ones the ThreadSanitizer build runs: that
# build makes only their programs (target kelvo_concurrent_tests).
if(NOT TARGET kelvo_concurrent_tests)
  add_custom_target(kelvo_concurrent_tests)
endif()

function(kelvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # One label at most: test discovery passes properties on unquoted.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${name}: one label per test program")
  endif()
  set(concurrent FALSE)
  if("concurrent" IN_LIST ARG_LABELS)
    set(concurrent TRUE)
  endif()
  # The ThreadSanitizer build declares the other programs (so a folder may go
  # on to configure them) but neither builds nor runs them.
  set(skipped FALSE)
  if(KELVO_SANITIZE STREQUAL "thread" AND NOT concurrent)
    set(skipped TRUE)
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(skipped)
    return()
  endif()
  if(concurrent)
    add_dependencies(kelvo_concurrent_tests ${name})
  endif()
  set(props)
  if(label_count EQUAL 1)
    set(props PROPERTIES LABELS ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    ${props}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kelvo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test program per folder; each test case becomes its own CTest test.
# Tests labelled "concurrent" are the ones the ThreadSanitizer build runs.
function(kelvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  # One label at most: test discovery passes properties on unquoted.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${name}: one label per test program")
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

# kelvo_add_fuzz(<name> SOURCES <files...> LIBS <targets...>
#                [SEEDS <folder>] [DICT <file>] [SECONDS <n>])
# A libFuzzer target over the project's libraries. Made only in the clang
# sanitizer build (KELVO_FUZZ); elsewhere the call does nothing. Every target is
# listed, with its seeds, dictionary and time, in fuzz_targets.txt of the build
# folder, which scripts/test --sanitize runs after the tests.
set(KELVO_FUZZ_LIST ${PROJECT_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${KELVO_FUZZ_LIST} "")

function(kelvo_add_fuzz name)
  cmake_parse_arguments(ARG "" "SEEDS;DICT;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KELVO_FUZZ)
    kelvo_layering_unbuilt(${name} ${CMAKE_CURRENT_SOURCE_DIR} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 20)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  kelvo_serves_tests(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # A target's own files are the glue that feeds the libraries, which keep the
  # build's flags: they compile as the test programs do, with their
  # precompiled headers, in a fraction of the time.
  target_compile_options(${name} PRIVATE ${KELVO_TEST_COMPILE_OPTIONS})
  kelvo_precompile_headers(${name} TEST)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seeds "-")
  if(ARG_SEEDS)
    get_filename_component(seeds ${ARG_SEEDS} ABSOLUTE)
  endif()
  set(dict "-")
  if(ARG_DICT)
    get_filename_component(dict ${ARG_DICT} ABSOLUTE)
  endif()
  file(APPEND ${KELVO_FUZZ_LIST} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARG_SECONDS} ${seeds} ${dict}\n")
endfunction()

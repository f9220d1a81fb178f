# The build's own graph of targets, for the layering check (scripts/check_layering.py):
# layering_targets.json in the build folder lists every target of the tree with
# its folder, its type, whether it serves tests, its sources and its direct
# links as CMake evaluates them (generator expressions and variables resolved),
# so a link is seen however it is written.
#
# What serves tests is said where a target is declared: kelvo_add_test and
# kelvo_add_fuzz mark theirs, and a helper program or support library of tests
# calls kelvo_serves_tests(<target>...). A fuzz target that this build does not
# make is listed all the same, with the links it would take.

function(kelvo_serves_tests)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY KELVO_SERVES_TESTS TRUE)
  endforeach()
endfunction()

# kelvo_layering_unbuilt(<name> <folder> SOURCES <files...> LIBS <links...>)
function(kelvo_layering_unbuilt name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${folder})
    list(APPEND sources ${source})
  endforeach()
  string(REPLACE ";" "\",\"" sources "${sources}")
  string(REPLACE ";" "\",\"" links "${ARG_LIBS}")
  set_property(GLOBAL APPEND PROPERTY KELVO_LAYERING_ENTRIES
    "{\"name\":\"${name}\",\"dir\":\"${folder}\",\"type\":\"UNBUILT\",\"serves_tests\":true,\"sources\":[\"${sources}\"],\"links\":[\"${links}\"]}")
endfunction()

function(_kelvo_layering_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kelvo_layering_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kelvo_write_layering_targets)
  _kelvo_layering_targets(${PROJECT_SOURCE_DIR} targets)
  get_property(entries GLOBAL PROPERTY KELVO_LAYERING_ENTRIES)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(serves ${target} KELVO_SERVES_TESTS)
    if(serves)
      set(serves true)
    else()
      set(serves false)
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(property INTERFACE_LINK_LIBRARIES)
    else()
      set(property LINK_LIBRARIES)
    endif()
    # Sources relative to the target's folder; what the build generates lies
    # outside the tree and is dropped by the check.
    set(q "\"")
    list(APPEND entries
      "{\"name\":\"${target}\",\"dir\":\"${folder}\",\"type\":\"${type}\",\"serves_tests\":${serves},\"sources\":[\"$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,${q}$<COMMA>${q}>\"],\"links\":[\"$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},${property}>>,${q}$<COMMA>${q}>\"]}")
  endforeach()
  string(REPLACE ";" ",\n" body "${entries}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layering_targets.json
    CONTENT "{\"source\":\"${PROJECT_SOURCE_DIR}\",\"targets\":[\n${body}\n]}\n")
endfunction()

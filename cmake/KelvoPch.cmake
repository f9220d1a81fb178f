# kelvo_precompile_headers(<target> [TEST] [BENCH])
# Precompiles the headers that most files of <target> parse: the standard library; with TEST
# (every kelvo_add_test program and fuzz target has it) GoogleTest, and for the tests of src/lfe/
# the engine's test support, compiled with the test programs' flags; with BENCH (the benchmarks)
# nothing more, but with the benchmarks' flags; OpenCV when the target links opencv_core; for the application's targets
# (src/pcapp/) Qt up to the highest of QtCore, QtGui and QtQuick that the target reaches through
# its links, with QtNetwork when it reaches that. One line after the target's
# target_link_libraries (the choice is made once every folder is configured, so the order does
# not matter):
#     kelvo_precompile_headers(kelvo_processing)
# One precompiled header is made per set of headers and every target of the set reuses it: its
# own macros may be more, never different in a name the headers use, and -fPIC keeps them alike.
# One per target would cost a few hundred megabytes of disk each. KELVO_PCH=OFF compiles
# without, which shows a file that forgot an include.
option(KELVO_PCH "Precompile the common headers of tests and Qt targets" ON)

# Found here, so that the libraries of every set are targets in every folder.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network Qml Quick)

set(KELVO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstring> <filesystem>
  <functional> <limits> <map> <memory> <mutex> <optional> <random> <string> <string_view>
  <thread> <utility> <vector>)
set(KELVO_PCH_TEST <gtest/gtest.h>)
# The benchmarks' set adds no header: it marks the benchmarks' own flags.
set(KELVO_PCH_BENCH)
set(KELVO_PCH_OPENCV <opencv2/core.hpp> <opencv2/imgproc.hpp>)
set(KELVO_PCH_ENGINE
  [["lfe/foundation/color.h"]] [["lfe/foundation/image.h"]] [["lfe/foundation/test_support.h"]]
  [["lfe/foundation/thread_pool.h"]])
set(KELVO_PCH_QT_CORE
  <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QSharedPointer> <QString>
  <QStringList> <QTimer> <QVariant>)
set(KELVO_PCH_QT_GUI ${KELVO_PCH_QT_CORE} <QImage>)
set(KELVO_PCH_QT_QUICK ${KELVO_PCH_QT_GUI} <QQmlEngine> <QQuickItem>)
set(KELVO_PCH_QT_NETWORK <QNetworkAccessManager> <QNetworkReply>)
# What a target of each set must link for its headers to be found.
set(KELVO_PCH_LINK_TEST GTest::gtest)
set(KELVO_PCH_LINK_BENCH)
set(KELVO_PCH_LINK_OPENCV opencv_core opencv_imgproc)
set(KELVO_PCH_LINK_ENGINE lfe_foundation)
set(KELVO_PCH_LINK_QT_CORE Qt6::Core)
set(KELVO_PCH_LINK_QT_GUI Qt6::Gui)
set(KELVO_PCH_LINK_QT_QUICK Qt6::Quick)
set(KELVO_PCH_LINK_QT_NETWORK Qt6::Network)

function(kelvo_precompile_headers target)
  cmake_parse_arguments(ARG "TEST;BENCH" "" "" ${ARGN})
  if(NOT KELVO_PCH)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KELVO_PCH_TEST ${ARG_TEST})
  set_property(TARGET ${target} PROPERTY KELVO_PCH_BENCH ${ARG_BENCH})
  set_property(GLOBAL APPEND PROPERTY KELVO_PCH_TARGETS ${target})
endfunction()

# The libraries whose headers `target` sees: those it links and, through their
# interfaces, what they show (a static library's private links are link-only).
function(_kelvo_pch_links target out)
  set(seen)
  get_target_property(todo ${target} LINK_LIBRARIES)
  if(NOT todo)
    set(todo)
  endif()
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND seen ${aliased})
      set(item ${aliased})
    endif()
    get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_kelvo_pch_sets target out)
  get_target_property(test ${target} KELVO_PCH_TEST)
  get_target_property(bench ${target} KELVO_PCH_BENCH)
  _kelvo_pch_links(${target} links)
  set(sets)
  if(bench)
    list(APPEND sets BENCH)
  endif()
  if(test)
    list(APPEND sets TEST)
    get_target_property(folder ${target} SOURCE_DIR)
    if(folder MATCHES "^${PROJECT_SOURCE_DIR}/src/lfe(/|$)")
      list(APPEND sets ENGINE)
    endif()
  endif()
  if(opencv_core IN_LIST links)
    list(APPEND sets OPENCV)
  endif()
  # Qt's keyword macros (slots, signals, emit) would rewrite engine names in
  # every file of a target, so only the application's targets get Qt.
  get_target_property(folder ${target} SOURCE_DIR)
  if(NOT folder MATCHES "^${PROJECT_SOURCE_DIR}/src/pcapp(/|$)")
    set(${out} ${sets} PARENT_SCOPE)
    return()
  endif()
  if(Qt6::Quick IN_LIST links)
    list(APPEND sets QT_QUICK)
  elseif(Qt6::Gui IN_LIST links)
    list(APPEND sets QT_GUI)
  elseif(Qt6::Core IN_LIST links)
    list(APPEND sets QT_CORE)
  endif()
  if(Qt6::Network IN_LIST links)
    list(APPEND sets QT_NETWORK)
  endif()
  set(${out} ${sets} PARENT_SCOPE)
endfunction()

function(_kelvo_pch_apply)
  get_property(targets GLOBAL PROPERTY KELVO_PCH_TARGETS)
  foreach(target IN LISTS targets)
    _kelvo_pch_sets(${target} sets)
    set(headers ${KELVO_PCH_STD})
    set(links)
    foreach(set IN LISTS sets)
      list(APPEND headers ${KELVO_PCH_${set}})
      list(APPEND links ${KELVO_PCH_LINK_${set}})
    endforeach()
    list(REMOVE_DUPLICATES headers)
    string(REPLACE ";" "_" key "STD;${sets}")
    string(TOLOWER kelvo_pch_${key} owner)
    if(NOT TARGET ${owner})
      set(source ${PROJECT_BINARY_DIR}/pch/${owner}.cpp)
      file(WRITE ${source} "// The object that owns a precompiled header shared by the targets of one set.\n")
      add_library(${owner} STATIC EXCLUDE_FROM_ALL ${source})
      target_link_libraries(${owner} PRIVATE ${links})
      target_compile_options(${owner} PRIVATE -fPIC)
      if("TEST" IN_LIST sets)
        target_compile_options(${owner} PRIVATE ${KELVO_TEST_COMPILE_OPTIONS})
      endif()
      if("BENCH" IN_LIST sets)
        target_compile_options(${owner} PRIVATE ${KELVO_BENCH_COMPILE_OPTIONS})
      endif()
      # ccache keys a precompiled header by its contents; clang's timestamp
      # in it would make every build a miss.
      if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      endif()
      target_precompile_headers(${owner} PRIVATE ${headers})
    endif()
    target_compile_options(${target} PRIVATE -fPIC)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ silently parses the headers again when a file's macros differ from
      # the header's in a name the headers use; as an error the build says so.
      target_compile_options(${target} PRIVATE -Werror=invalid-pch)
      # g++ 12 loses the system-header mark of what comes from a precompiled
      # header, so its false bounds and overflow warnings on the standard
      # string's own inlined copies (never reported without one) reach our files.
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kelvo_pch_apply)

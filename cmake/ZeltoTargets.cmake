# zelto_library(<name> [SOURCE_DIR <dir>] [DEPS ...] [PRIVATE_DEPS ...])
#   A static library from <SOURCE_DIR>/*.cpp (default: src, searched
#   recursively unless SOURCE_DIR is given) with public headers in include/.
#   Sources are collected per folder so that areas can grow without every
#   change touching a shared list.
function(zelto_library name)
  cmake_parse_arguments(ARG "" "SOURCE_DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCE_DIR)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  endif()
  if(NOT sources)
    # Headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE zelto_options ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC zelto_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZELTO_LIBRARIES ${name})
  zelto_unity(${name})
endfunction()

# zelto_tests(<name> LABELS <label>... SOURCES <glob>... DEPS ... [PCH <header>...] [LOCK <resource>])
#   One GoogleTest executable, registered with CTest under the given labels.
#   It reuses the tests' shared precompiled headers, or precompiles PCH.
#   LOCK: its tests hold <resource> one at a time, with every other test
#   that names it (a fixed port, say).
function(zelto_tests name)
  cmake_parse_arguments(ARG "" "LOCK" "LABELS;SOURCES;DEPS;PCH" ${ARGN})
  set(files)
  foreach(pattern ${ARG_SOURCES})
    file(GLOB matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(APPEND files ${matched})
  endforeach()
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE zelto_options zelto_test_code core_testing ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(ARG_PCH)
    zelto_precompile(${name} ${ARG_PCH})
  else()
    zelto_reuse_pch(${name} zelto_pch_tests)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  zelto_unity(${name} BATCH ${ZELTO_UNITY_TEST_BATCH})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT 120)
  # gtest_discover_tests flattens a list-valued property into its argument
  # list, so LABELS "a;b" would leave every test with "a" alone. The labels
  # are set instead by a script that CTest reads right after the discovery,
  # over the list of the tests it found.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  # LOCK names a resource the tests hold one at a time (RESOURCE_LOCK).
  file(CONFIGURE OUTPUT "${labels_script}" CONTENT [=[
if(NOT "${@name@_TESTS}" STREQUAL "")
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS [==[@ARG_LABELS@]==])
  if(NOT "@ARG_LOCK@" STREQUAL "")
    set_tests_properties(${@name@_TESTS} PROPERTIES RESOURCE_LOCK "@ARG_LOCK@")
  endif()
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

# Precompiled headers. Most sources include nlohmann/json, and the tests
# GoogleTest as well; parsing them again in every translation unit was most
# of a cold build's time. The header sets below are precompiled once per set
# (one small target each, whose PCH the others reuse: every target that links
# core compiles with the same flags and definitions) and once for the engine
# and the application, the largest libraries. Turn ZELTO_PCH off to check
# that every header still stands alone.
option(ZELTO_PCH "Precompile the system headers most sources include" ON)
set(ZELTO_PCH_STD <algorithm> <cstdint> <functional> <map> <memory> <optional> <string>
  <string_view> <utility> <variant> <vector>)
# The engine's set: no Asio, as engine code never includes it.
set(ZELTO_PCH_JSON ${ZELTO_PCH_STD} <nlohmann/json.hpp>)
# The set of the libraries on the task runtime: the Asio parts core's
# headers bring.
set(ZELTO_PCH_ASYNC ${ZELTO_PCH_JSON} <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/post.hpp> <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>)
set(ZELTO_PCH_TESTS ${ZELTO_PCH_ASYNC} <gtest/gtest.h> <gmock/gmock.h>)

# zelto_precompile(<target> <header>...)
#   A PCH of its own for a large target.
function(zelto_precompile target)
  if(ZELTO_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# zelto_pch_target(<name> <deps> HEADERS <header>...)
#   A target without code of its own whose PCH others reuse.
function(zelto_pch_target name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  if(NOT ZELTO_PCH)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of ${name}; no code.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE zelto_options ${ARG_DEPS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# zelto_test_support(<target>)
#   A library of loopback peers or test helpers: test code's flags, and the
#   tests' PCH (GoogleTest's definitions come with it, so that it applies).
function(zelto_test_support target)
  target_link_libraries(${target} PRIVATE zelto_test_code GTest::gtest)
  zelto_reuse_pch(${target} zelto_pch_tests)
  zelto_unity(${target})
endfunction()

# zelto_reuse_pch(<target> <pch target>)
function(zelto_reuse_pch target from)
  if(ZELTO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# zelto_source_path(<macro> <path> <source>...)
#   Gives <macro>, a path of this checkout, to the named sources alone. On
#   every source's command line the path would make each checkout compile all
#   of them anew: ccache shares a compile between work trees only when the
#   command lines match.
function(zelto_source_path macro path)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS "${macro}=\"${path}\"")
endfunction()

# zelto_unity(<target> [BATCH <n>] [BY_FOLDER] [SKIP <source>...])
#   Compiles the target's sources in batches of a few files each. Most of a
#   large target's compile time is generating the same inline templates
#   (JSON, Asio, GoogleTest) once per source; a batch generates them once.
#   A batch is one translation unit, so two of its sources must not define a
#   name of the same scope twice (give file-local helpers telling names).
#   BY_FOLDER batches only sources of one folder together, for tests whose
#   folders each bring their own fixtures under the same short names.
#   SKIP names sources (relative to the current folder) that still define a
#   helper of the same name as another source, compiled alone until renamed.
#   Turn ZELTO_UNITY off for an edit-and-rebuild loop on one file, or to check
#   that every source still stands alone.
option(ZELTO_UNITY "Compile the largest targets in batches of sources" ON)
set(ZELTO_UNITY_BATCH 8 CACHE STRING "Sources per batch of a batched target")
set(ZELTO_UNITY_TEST_BATCH 8 CACHE STRING "Sources per batch of a test executable")
function(zelto_unity target)
  cmake_parse_arguments(ARG "BY_FOLDER" "BATCH" "SKIP" ${ARGN})
  if(NOT ZELTO_UNITY OR NOT TARGET ${target})
    return()
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH ${ZELTO_UNITY_BATCH})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  if(ARG_BY_FOLDER)
    # Each folder's sources in as few even groups of at most BATCH as fit.
    get_target_property(sources ${target} SOURCES)
    set(folders)
    foreach(source ${sources})
      get_source_file_property(defines ${source} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
      if(NOT source MATCHES "\\.cpp$" OR defines)
        continue()
      endif()
      get_filename_component(folder ${source} DIRECTORY)
      # Named from the folder inside the checkout, so that every checkout
      # compiles the same command lines (ccache shares them).
      file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
      string(MAKE_C_IDENTIFIER "${folder}" key)
      list(APPEND in_${key} ${source})
      list(APPEND folders ${key})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(key ${folders})
      list(LENGTH in_${key} count)
      math(EXPR groups "(${count} + ${ARG_BATCH} - 1) / ${ARG_BATCH}")
      math(EXPR per_group "(${count} + ${groups} - 1) / ${groups}")
      set(index 0)
      foreach(source ${in_${key}})
        math(EXPR group "${index} / ${per_group}")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${group}")
        math(EXPR index "${index} + 1")
      endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endif()
  # In a batch each source is an included file, so a coroutine frame or
  # lambda that holds a type of its own file's anonymous namespace draws a
  # linkage warning that a source compiled alone does not.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  if(ARG_SKIP)
    list(TRANSFORM ARG_SKIP PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${ARG_SKIP} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

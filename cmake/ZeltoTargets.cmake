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
endfunction()

# zelto_tests(<name> LABELS <label>... SOURCES <glob>... DEPS ...)
#   One GoogleTest executable, registered with CTest under the given labels.
function(zelto_tests name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;DEPS" ${ARGN})
  set(files)
  foreach(pattern ${ARG_SOURCES})
    file(GLOB matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(APPEND files ${matched})
  endforeach()
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE zelto_options core_testing ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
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
  file(CONFIGURE OUTPUT "${labels_script}" CONTENT [=[
if(NOT "${@name@_TESTS}" STREQUAL "")
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS [==[@ARG_LABELS@]==])
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()

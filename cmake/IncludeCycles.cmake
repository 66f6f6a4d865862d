# Fails when the folders of a source tree include each other in a cycle.
#
#   cmake -DSOURCE_DIR=<tree> -P IncludeCycles.cmake
#
# Each folder directly under SOURCE_DIR is a node; a `#include "<folder>/..."`
# in one of its own headers or sources (its tests/ are left out: a test may
# use anything) is an edge to that folder. An edge lies on a cycle when its
# target reaches its source again; each one is reported with a file that
# makes it.
cmake_minimum_required(VERSION 3.20)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a folder: ${SOURCE_DIR}")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
set(folders)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
list(SORT folders)

# The edges: adj_<from> lists the targets, via_<from>_<to> names one file.
foreach(from IN LISTS folders)
  set(adj_${from})
  file(GLOB sources "${SOURCE_DIR}/${from}/*.hpp" "${SOURCE_DIR}/${from}/*.cpp" "${SOURCE_DIR}/${from}/*.h")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^/\"]+)/.*$" "\\1" to "${line}")
      if(to STREQUAL from OR NOT to IN_LIST folders)
        continue()
      endif()
      if(NOT to IN_LIST adj_${from})
        list(APPEND adj_${from} "${to}")
        get_filename_component(name "${source}" NAME)
        set(via_${from}_${to} "${from}/${name}")
      endif()
    endforeach()
  endforeach()
endforeach()

# reach_<folder>: every folder its includes lead to.
foreach(start IN LISTS folders)
  set(seen)
  set(todo ${adj_${start}})
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST seen)
      list(APPEND seen "${next}")
      list(APPEND todo ${adj_${next}})
    endif()
  endwhile()
  set(reach_${start} ${seen})
endforeach()

set(edge_count 0)
set(cyclic)
set(errors)
foreach(from IN LISTS folders)
  foreach(to IN LISTS adj_${from})
    math(EXPR edge_count "${edge_count} + 1")
    if(from IN_LIST reach_${to})
      list(APPEND cyclic "${from}->${to}")
      list(APPEND errors "include cycle: ${from} -> ${to} (${via_${from}_${to}}), and ${to} leads back to ${from}")
    endif()
  endforeach()
endforeach()
list(LENGTH folders folder_count)
list(LENGTH cyclic cyclic_count)
set(summary "${folder_count} folders, ${edge_count} include edges, ${cyclic_count} on a cycle")
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "${summary}\n  ${text}\n")
endif()
message(STATUS "${summary}")

# One INTERFACE target with the warnings and the sanitizer switch; every
# library and executable of the project links it.
add_library(zelto_options INTERFACE)
target_compile_options(zelto_options INTERFACE -Wall -Wextra -Wpedantic)
# GCC 12 pairs the allocation of an inlined Asio coroutine frame with the
# wrong operator delete in its analysis and warns of a mismatch that is not
# there; it is off for that compiler only, so any other still reports a real
# one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zelto_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
endif()
# Line tables and function names are what a crash report or a profile of an
# optimised build uses; writing the full variable and type records of -g
# took about a third of a heavy source's compile time.
target_compile_options(zelto_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)

# Test drivers and loopback peers: what they exercise is the libraries, which
# keep their optimisation; their own code is built for a fast compile (about
# half the time of -O2 for a GoogleTest source) and stays debuggable.
add_library(zelto_test_code INTERFACE)
target_compile_options(zelto_test_code INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Og>)

# lld links the program and the test executables several times faster than
# the system's default linker; a machine without it links the usual way.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ZELTO_HAS_LLD)
if(ZELTO_HAS_LLD)
  target_link_options(zelto_options INTERFACE -fuse-ld=lld)
endif()

set(ZELTO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

# The fuzz targets (bench/fuzz) link libFuzzer instead of their replay driver;
# every library gets its coverage marks, so build this in a folder of its own.
option(ZELTO_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(ZELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELTO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16")
  endif()
  if(NOT ZELTO_SANITIZE)
    set(ZELTO_SANITIZE address,undefined)
  endif()
endif()

if(ZELTO_SANITIZE)
  target_compile_options(zelto_options INTERFACE -fsanitize=${ZELTO_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(zelto_options INTERFACE -fsanitize=${ZELTO_SANITIZE})
endif()

if(ZELTO_FUZZ)
  # A fault stops the fuzzer at the input that caused it.
  target_compile_options(zelto_options INTERFACE -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache takes a source compiled against a precompiled header only when told
  # that the PCH's macros and __TIME__ may be ignored in the hash (the PCH
  # itself is hashed), and it needs -fpch-preprocess to see the PCH when it
  # preprocesses. Any sloppiness set in the environment is kept.
  set(ccache_sloppiness pch_defines,time_macros)
  if(DEFINED ENV{CCACHE_SLOPPINESS} AND NOT "$ENV{CCACHE_SLOPPINESS}" STREQUAL "")
    string(PREPEND ccache_sloppiness "$ENV{CCACHE_SLOPPINESS},")
  endif()
  find_program(ENV_PROGRAM env)
  if(NOT ENV_PROGRAM)
    set(ENV_PROGRAM ${CMAKE_COMMAND} -E env)
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ENV_PROGRAM} CCACHE_SLOPPINESS=${ccache_sloppiness} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  target_compile_options(zelto_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()

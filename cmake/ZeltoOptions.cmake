# One INTERFACE target with the warnings and the sanitizer switch; every
# library and executable of the project links it.
add_library(zelto_options INTERFACE)
target_compile_options(zelto_options INTERFACE -Wall -Wextra -Wpedantic)

set(ZELTO_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")
if(ZELTO_SANITIZE)
  target_compile_options(zelto_options INTERFACE -fsanitize=${ZELTO_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(zelto_options INTERFACE -fsanitize=${ZELTO_SANITIZE})
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

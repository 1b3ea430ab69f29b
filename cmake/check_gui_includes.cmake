# Fails when a source file outside src/app/ and src/host/ includes a GTK or WebKit header
# (gtk/, gdk/, webkit/, webkit2/, jsc/): the window system and the web engine stay behind the
# application layer, so feature code runs without a display and off the main thread. GLib and
# GIO are general-purpose and allowed everywhere.
#
#   cmake -DROOT=<source tree> -P check_gui_includes.cmake
if(NOT DEFINED ROOT OR NOT IS_DIRECTORY "${ROOT}/src")
  message(FATAL_ERROR "check_gui_includes: ROOT must name a tree with a src/ folder")
endif()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" LIST_DIRECTORIES false
     "${ROOT}/src/*.c" "${ROOT}/src/*.cc" "${ROOT}/src/*.cpp" "${ROOT}/src/*.h"
     "${ROOT}/src/*.hh" "${ROOT}/src/*.hpp" "${ROOT}/src/*.ipp" "${ROOT}/src/*.inl")
set(gui_include "^[ \t]*#[ \t]*include[ \t]*[<\"](gtk|gdk|webkit|webkit2|jsc)/")
set(offenders "")
foreach(rel IN LISTS sources)
  if(rel MATCHES "^src/(app|host)/")
    continue()
  endif()
  file(STRINGS "${ROOT}/${rel}" hits REGEX "${gui_include}")
  foreach(line IN LISTS hits)
    string(STRIP "${line}" line)
    string(APPEND offenders "\n  ${rel}: ${line}")
  endforeach()
endforeach()
if(offenders)
  message(FATAL_ERROR "GTK or WebKit headers outside src/app and src/host:${offenders}")
endif()

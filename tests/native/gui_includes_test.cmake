# The GTK/WebKit include check, run on planted trees: each case is one file and whether the
# check must refuse it. Then the real tree must pass.
#
#   cmake -DCHECK=<check_gui_includes.cmake> -DROOT=<source tree> -DWORK=<scratch dir> -P ...
set(cases
  "src/vod/vod_proxy.cpp|#include <gtk/gtk.h>|refused"
  "src/fetch/sniffer.hpp|  #  include \"webkit2/webkit2.h\"|refused"
  "src/players/mpv_ipc.cpp|#include <gdk/gdkx.h>|refused"
  "src/receiver/api.cpp|#include <jsc/jsc.h>|refused"
  "src/update/updater.cpp|#include <webkit/webkit.h>|refused"
  "src/main.cpp|#include <gtk/gtk.h>|refused"
  "src/apps/look_alike.cpp|#include <gtk/gtk.h>|refused"
  "src/hosted/look_alike.cpp|#include <gtk/gtk.h>|refused"
  "src/app/window.cpp|#include <gtk/gtk.h>|allowed"
  "src/app/modules/window_module.cpp|#include <webkit2/webkit2.h>|allowed"
  "src/host/tray.cpp|#include <gtk/gtk.h>|allowed"
  "src/warmup/warmup.cpp|#include <glib.h>|allowed"
  "src/warmup/jobs.cpp|#include <gio/gio.h>|allowed"
  "src/vod/matroska.cpp|// #include <gtk/gtk.h> is not needed here|allowed"
  "src/vod/http_range.cpp|#include \"vod/gtk_free.hpp\"|allowed"
  "src/transcode/notes.txt|#include <gtk/gtk.h>|allowed"
)

set(failures "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 rel)
  list(GET parts 1 text)
  list(GET parts 2 expect)
  math(EXPR n "${n} + 1")
  set(tree "${WORK}/case${n}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}/src")
  file(WRITE "${tree}/src/clean.cpp" "#include <string>\n")
  file(WRITE "${tree}/${rel}" "#pragma once\n${text}\nint x;\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${tree} -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "refused")
    if(rc EQUAL 0)
      string(APPEND failures "\n  ${rel} `${text}`: passed, should be refused")
    elseif(NOT err MATCHES "${rel}")
      string(APPEND failures "\n  ${rel}: refused without naming the file:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    string(APPEND failures "\n  ${rel} `${text}`: refused, should pass:\n${err}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${ROOT} -P "${CHECK}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND failures "\n  the source tree:\n${err}")
endif()

if(failures)
  message(FATAL_ERROR "GTK/WebKit include check:${failures}")
endif()

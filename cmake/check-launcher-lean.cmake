# Keeps launcher.exe lean, from the built file and its link map:
# - size: the file is at most BUDGET bytes (plus the icon's size when one is
#   configured). Every byte is read from disk at every start.
# - runtime: the link brought in none of the C++ runtime's exception, terminate or
#   demangler objects, nor the threads library they need. They would mean that a
#   failure can end the launcher through abort() instead of its failure line. And
#   what only the windowless launcher does (the failure box, the end of the start-up
#   pointer, both of which load user32.dll) is in launcherw.exe and not in
#   launcher.exe.
# Usage: cmake -DCHECK=size -DEXECUTABLE=<exe> -DBUDGET=<bytes> [-DICON=<file>] -P check-launcher-lean.cmake
#        cmake -DCHECK=runtime -DMAP=<link map> -DLAUNCHER=<launcher|launcherw> -P check-launcher-lean.cmake

cmake_minimum_required(VERSION 3.25)

if(CHECK STREQUAL "size")
  file(SIZE ${EXECUTABLE} size)
  set(budget ${BUDGET})
  if(ICON)
    file(SIZE ${ICON} icon_size)
    math(EXPR budget "${budget} + ${icon_size}")
  endif()
  if(size GREATER budget)
    message(FATAL_ERROR "${EXECUTABLE} is ${size} bytes, over its budget of ${budget}")
  endif()
  message(STATUS "${EXECUTABLE}: ${size} bytes, budget ${budget}")
elseif(CHECK STREQUAL "runtime")
  # Archive members as both linkers name them in their maps: lib.a(member.o).
  set(unwanted "(cp-demangle|vterminate|eh_[a-z_]+|functexcept|unwind-[a-z0-9-]+|pure|del_op[a-z]*|new_op[a-z]*)\\.o\\)|lib(win)?pthread\\.a\\(")
  file(STRINGS ${MAP} found REGEX "${unwanted}")
  if(found)
    list(REMOVE_DUPLICATES found)
    list(JOIN found "\n  " found)
    message(FATAL_ERROR "${MAP}: the C++ runtime's failure machinery is back in the link:\n  ${found}")
  endif()
  set(windowless_only failure_box_win message_wait_win)
  foreach(object IN LISTS windowless_only)
    file(STRINGS ${MAP} linked REGEX "[ (/]${object}[.]cpp[.]obj[):]")
    if(LAUNCHER STREQUAL "launcherw" AND NOT linked)
      message(FATAL_ERROR "${MAP}: the windowless launcher lacks ${object}")
    elseif(NOT LAUNCHER STREQUAL "launcherw" AND linked)
      message(FATAL_ERROR "${MAP}: ${LAUNCHER}.exe links ${object}, which only the windowless launcher may")
    endif()
  endforeach()
  message(STATUS "${MAP}: no exception, terminate or demangler objects; windowless parts only in launcherw.exe")
else()
  message(FATAL_ERROR "CHECK must be size or runtime")
endif()

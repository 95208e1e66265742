# cmake -DEMULATOR=... -DBUNDLE=... -DRUNTIMES=... -DARGUMENTS=... -DEXPECTED=... -DEXIT=...
#       -DORDER=exact|any -DSTREAM=stdout|stderr -DPINNED=... -DOTHER=...
#       [-DOUTPUTS=... -DOUTPUT_FILES=... -DDIRECT=...] -P check_bundle.cmake
# Runs BUNDLE/run-tests.exe under Wine with ARGUMENTS ('|'-separated; {runtimes}
# stands for the Windows path of RUNTIMES) and checks its exit status and what it
# wrote on STREAM against the file EXPECTED. Before comparing, the time figures
# become "(T s)", the Windows paths of BUNDLE and RUNTIMES "{bundle}" and
# "{runtimes}", the fixture runtimes' digests (computed here by CMake, not by the
# runner) "{pinned sha512}" and "{other sha512}", and the system's text for an
# error code "{system text}" (Wine's wording is not Windows'). With ORDER any, the
# results are compared as a set: each result line with the lines indented under it.
#
# With OUTPUTS, a folder that the run's --output-dir {outputs} names (made afresh by
# the runner, as is its parent), the files written there must be those that the
# file OUTPUT_FILES lists, each holding what bin\fake.exe writes when DIRECT (Wine,
# '|'-separated) runs it with the row's arguments, byte for byte, or nothing.

# The Windows spelling of a Unix path: Wine maps the Unix root to Z:.
function(windows_path unix_path out)
  string(REPLACE "/" "\\" path "${unix_path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

windows_path("${BUNDLE}" bundle_windows)
windows_path("${RUNTIMES}" runtimes_windows)
if(DEFINED OUTPUTS)
  windows_path("${OUTPUTS}" outputs_windows)
  get_filename_component(outputs_parent "${OUTPUTS}" DIRECTORY)
  file(REMOVE_RECURSE "${outputs_parent}")
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(arguments "")
if(NOT ARGUMENTS STREQUAL "")
  string(REPLACE "{runtimes}" "${runtimes_windows}" ARGUMENTS "${ARGUMENTS}")
  string(REPLACE "{outputs}" "${outputs_windows}" ARGUMENTS "${ARGUMENTS}")
  string(REPLACE ";" "\\;" ARGUMENTS "${ARGUMENTS}")
  string(REPLACE "|" ";" arguments "${ARGUMENTS}")
endif()

# Its standard input is a file, so that a test program given the runner's own
# input instead of the NUL device can tell.
execute_process(COMMAND ${emulator} ${BUNDLE}/run-tests.exe ${arguments} INPUT_FILE ${EXPECTED}
  RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
set(written "${${STREAM}}")

# Lines that Wine's wrapper adds when a program fails are not the runner's.
string(REGEX REPLACE "(^|\n)wine-run:[^\n]*" "" written "${written}")
string(REGEX REPLACE "\\([0-9]+\\.[0-9] s\\)" "(T s)" written "${written}")
string(REPLACE "${bundle_windows}" "{bundle}" written "${written}")
string(REPLACE "${runtimes_windows}" "{runtimes}" written "${written}")
string(REPLACE "${PINNED}" "{pinned sha512}" written "${written}")
string(REPLACE "${OTHER}" "{other sha512}" written "${written}")
string(REGEX REPLACE "(error [0-9]+): [^\n]*" "\\1: {system text}" written "${written}")
string(REGEX REPLACE "^\n+" "" written "${written}")
file(READ "${EXPECTED}" expected)

# The results of a run with several jobs, in one order: blocks of a result line
# and the lines indented under it, sorted; the summary stays last.
function(sorted_results text out)
  string(REPLACE ";" "\\;" text "${text}")
  string(ASCII 1 mark)
  string(REGEX REPLACE "\n([A-Z0-9])" "\n${mark}\\1" text "${text}")
  string(REPLACE "${mark}" ";" blocks "${text}")
  list(POP_BACK blocks summary)
  list(SORT blocks)
  list(APPEND blocks "${summary}")
  string(REPLACE ";" "" text "${blocks}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(ORDER STREQUAL "any")
  sorted_results("${written}" written)
  sorted_results("${expected}" expected)
endif()

set(problems "")
if(NOT status STREQUAL EXIT)
  string(APPEND problems "exit status ${status}, expected ${EXIT}\n")
endif()
if(NOT written STREQUAL expected)
  string(APPEND problems "${STREAM}, as compared:\n${written}\n--- expected (${EXPECTED}):\n${expected}\n")
endif()
# What one fixture test wrote, run directly: a run that wrote nothing at all where
# something was expected is a start that Wine botched (see cmake/wine-run.sh), and
# is tried once more, which is said.
function(direct_output arguments out)
  string(REPLACE "|" ";" direct "${DIRECT}")
  string(REPLACE "|" ";" arguments "${arguments}")
  foreach(attempt 1 2)
    execute_process(COMMAND ${direct} ${BUNDLE}/bin/fake.exe ${arguments} WORKING_DIRECTORY ${BUNDLE}/bin
      OUTPUT_VARIABLE written ERROR_VARIABLE written)
    if(NOT written STREQUAL "")
      break()
    endif()
    message(STATUS "fake.exe ${arguments} wrote nothing (attempt ${attempt})")
  endforeach()
  set(${out} "${written}" PARENT_SCOPE)
endfunction()

if(DEFINED OUTPUTS)
  file(STRINGS "${OUTPUT_FILES}" rows ENCODING UTF-8 REGEX "^[^#]")
  set(listed "")
  foreach(row IN LISTS rows)
    string(REPLACE "\t" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 how)
    list(APPEND listed "${name}")
    if(NOT EXISTS "${OUTPUTS}/${name}")
      continue()  # told below, with the other names
    endif()
    file(READ "${OUTPUTS}/${name}" content)
    set(wanted "")
    if(NOT how STREQUAL "-")
      direct_output("${how}" wanted)
    endif()
    if(NOT content STREQUAL wanted)
      string(APPEND problems "${name} holds:\n[${content}]\nnot what fake.exe ${how} writes:\n[${wanted}]\n")
    endif()
  endforeach()
  file(GLOB written_files RELATIVE "${OUTPUTS}" "${OUTPUTS}/*")
  list(SORT written_files)
  list(SORT listed)
  if(NOT written_files STREQUAL listed)
    string(APPEND problems "--output-dir holds the files\n  ${written_files}\nnot\n  ${listed}\n")
  endif()
endif()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "run-tests.exe ${ARGUMENTS}\n${problems}--- stdout as written:\n${stdout}\n--- stderr:\n${stderr}")
endif()

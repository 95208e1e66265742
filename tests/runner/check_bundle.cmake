# cmake -DEMULATOR=... -DBUNDLE=... -DRUNTIMES=... -DARGUMENTS=... -DEXPECTED=... -DEXIT=...
#       -DORDER=exact|any -DSTREAM=stdout|stderr -DPINNED=... -DOTHER=... -P check_bundle.cmake
# Runs BUNDLE/run-tests.exe under Wine with ARGUMENTS ('|'-separated; {runtimes}
# stands for the Windows path of RUNTIMES) and checks its exit status and what it
# wrote on STREAM against the file EXPECTED. Before comparing, the time figures
# become "(T s)", the Windows paths of BUNDLE and RUNTIMES "{bundle}" and
# "{runtimes}", the fixture runtimes' digests (computed here by CMake, not by the
# runner) "{pinned sha512}" and "{other sha512}", and the system's text for an
# error code "{system text}" (Wine's wording is not Windows'). With ORDER any, the
# results are compared as a set: each result line with the lines indented under it.

# The Windows spelling of a Unix path: Wine maps the Unix root to Z:.
function(windows_path unix_path out)
  string(REPLACE "/" "\\" path "${unix_path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

windows_path("${BUNDLE}" bundle_windows)
windows_path("${RUNTIMES}" runtimes_windows)
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(arguments "")
if(NOT ARGUMENTS STREQUAL "")
  string(REPLACE "{runtimes}" "${runtimes_windows}" ARGUMENTS "${ARGUMENTS}")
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
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "run-tests.exe ${ARGUMENTS}\n${problems}--- stdout as written:\n${stdout}\n--- stderr:\n${stderr}")
endif()

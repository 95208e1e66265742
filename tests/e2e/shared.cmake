# What the end-to-end tests of every architecture share (included by tests/e2e and
# tests/arm64): the Windows-side programs, the folder of the test bundle that holds
# them, and the start from Linux by respelled paths.
set(e2e_sources ${PROJECT_SOURCE_DIR}/tests/e2e)

# The bundle's bin folder (TEST_BIN_DIR): every Windows-side test program, copies of
# both launchers, the example application (app\) and the scripts of the windowless
# application and of the one that looks up variables (windowless\index.cjs,
# environment\index.cjs), which the checks with the real runtime lay out.
add_custom_target(test_bundle)
function(bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN_DIR})
  add_dependencies(test_bundle ${target})
endfunction()
add_custom_command(OUTPUT ${TEST_BIN_DIR}/launcher.exe ${TEST_BIN_DIR}/launcherw.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:launcher> $<TARGET_FILE:launcherw> ${TEST_BIN_DIR}
  DEPENDS launcher launcherw)
file(GLOB_RECURSE example_files ${PROJECT_SOURCE_DIR}/examples/app/*)
add_custom_command(OUTPUT ${TEST_BIN_DIR}/windowless/index.cjs ${TEST_BIN_DIR}/environment/index.cjs
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TEST_BIN_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/examples/app ${TEST_BIN_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TEST_BIN_DIR}/windowless ${TEST_BIN_DIR}/environment
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tests/node/windowless/index.cjs ${TEST_BIN_DIR}/windowless/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tests/node/environment/index.cjs ${TEST_BIN_DIR}/environment/
  DEPENDS ${example_files} ${PROJECT_SOURCE_DIR}/tests/node/windowless/index.cjs
    ${PROJECT_SOURCE_DIR}/tests/node/environment/index.cjs)
add_custom_target(test_bundle_files ALL
  DEPENDS ${TEST_BIN_DIR}/launcher.exe ${TEST_BIN_DIR}/launcherw.exe ${TEST_BIN_DIR}/windowless/index.cjs
    ${TEST_BIN_DIR}/environment/index.cjs)
add_dependencies(test_bundle test_bundle_files)

# launcher.exe with a fault (drops_standard_input.cpp): its child gets no standard
# input. Not part of the bundle; the test of the bundle puts it in place of the
# launcher, to show that the runner then fails. Once is enough: x64.
if(NOT LAUNCHER_ARM64)
  add_executable(launcher_dropping_input ${e2e_sources}/drops_standard_input.cpp)
  target_link_libraries(launcher_dropping_input PRIVATE launcher_program)
  set_target_properties(launcher_dropping_input PROPERTIES OUTPUT_NAME launcher
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/faulty)
  target_link_options(launcher_dropping_input PRIVATE -Wl,-e,main -Wl,--subsystem,console)
  add_dependencies(test_bundle launcher_dropping_input)
endif()

# A Linux path as the Windows programs under Wine see it, for the tests' settings.
function(wine_windows_path out path)
  string(REPLACE "/" "\\" path "${path}")
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# Copied into each test installation as node-runtime\node.exe; reports what it received.
add_executable(e2e_runtime_stand_in ${e2e_sources}/runtime_stand_in.cpp)
# Sends Ctrl+C on a console of its own, tells 8.3 names and message texts to the
# shell tests, and asks the system whether it starts a program at a given path; for
# that it carries the launcher's manifest, long-path awareness included.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/e2e_driver.rc
  CONTENT "1 24 \"${PROJECT_SOURCE_DIR}/launcher/launcher.manifest\"\n")
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/e2e_driver.rc PROPERTIES
  OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/launcher/launcher.manifest)
add_executable(e2e_driver ${e2e_sources}/e2e_driver.cpp ${CMAKE_CURRENT_BINARY_DIR}/e2e_driver.rc)
# Runs a program on a console of its own and tells what the console shows.
add_executable(e2e_console ${e2e_sources}/console_reader.cpp)
# A caller of the GUI subsystem, as Explorer or a scheduler is.
add_executable(e2e_gui_parent ${e2e_sources}/gui_parent.cpp)
foreach(program e2e_runtime_stand_in e2e_driver e2e_console e2e_gui_parent)
  bundle_program(${program})
  target_compile_definitions(${program} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_compile_options(${program} PRIVATE -Wall -Wextra -Wconversion)
  # utf8.h: one conversion to UTF-8 for them and the test programs.
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endforeach()
foreach(program e2e_runtime_stand_in e2e_driver e2e_console)
  program_entry(${program} wmain)
endforeach()
program_entry(e2e_gui_parent wmain WINDOWS)
# Window stations and windows; the stand-in tells whether its station is interactive.
target_link_libraries(e2e_gui_parent PRIVATE user32)
target_link_libraries(e2e_runtime_stand_in PRIVATE user32)

# Forces the C++ runtime's failures in a program linked like launcher.exe, and in
# one linked like launcherw.exe.
foreach(name subsystem IN ZIP_LISTS launcher_names launcher_subsystems)
  set(probe e2e_runtime_failure_probe)
  if(name STREQUAL "launcherw")
    set(probe e2e_runtime_failure_probe_windowless)
  endif()
  add_executable(${probe} ${e2e_sources}/runtime_failure_probe.cpp)
  bundle_program(${probe})
  target_link_libraries(${probe} PRIVATE ${name}_program launcher_warnings)
  target_link_options(${probe} PRIVATE -Wl,-e,failure_probe_main -Wl,--subsystem,${subsystem})
endforeach()

# e2e_harness(TARGET): a test program that uses launch.h, which finds the launcher
# and the programs above beside itself.
function(e2e_harness target)
  bundle_program(${target})
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/e2e)
  # CommandLineToArgvW is the harness's second reader of command lines.
  target_link_libraries(${target} PRIVATE shell32)
  add_dependencies(${target} test_bundle_files e2e_runtime_stand_in e2e_driver e2e_console
    e2e_gui_parent e2e_runtime_failure_probe e2e_runtime_failure_probe_windowless)
  if(NOT LAUNCHER_ARM64)
    add_dependencies(${target} wineprefix)  # GoogleTest's discovery runs the program when it is built
  endif()
endfunction()

# What the windowless launcher runs of the end-to-end suites (E2E_LAUNCHER names
# it): the cases that do not need a console of the launcher's own to share, which
# a program of the GUI subsystem never has. As gtest filters for the x64 suite, and
# as groups of e2e_suite.
set(windowless_e2e_filter
  "Table/Arguments.*:Table/RawCommandLine.*:Table/Environment.*:Table/ExitCode.*:Table/StandardHandles.*:Table/MissingRuntime.*:Table/RuntimeFailure.*:SpacedInstallation.*:Installation.CommandLine*:Installation.Callers*")
set(windowless_e2e_groups Arguments RawCommandLine Environment ExitCode StandardHandles FailureLineToAFile
  RuntimeFailure CommandLineLimit Location)
# What runs against the signed copies of launcher.exe: arguments and their quoting,
# the environment, exit codes and the failure line. The raw command lines are left
# to the unsigned files: a signature changes no code, and the Arguments table runs
# the command line through the signed ones.
set(signed_e2e_filter
  "Table/Arguments.*:Table/Environment.*:Table/ExitCode.*:Table/MissingRuntime.*:SpacedInstallation.*")
set(signed_e2e_groups Arguments Environment ExitCode FailureLine Location)
string(REPLACE "Table/RawCommandLine.*:" "" signed_windowless_e2e_filter "${windowless_e2e_filter}")
set(signed_windowless_e2e_groups ${windowless_e2e_groups})
list(REMOVE_ITEM signed_windowless_e2e_groups RawCommandLine)

# Started from Linux, where Wine keeps the path exactly as typed: 8.3 names and wrong case.
add_test(NAME e2e.RespelledStartFromLinux
  COMMAND sh ${e2e_sources}/respelled_start.sh ${TEST_SCRATCH_DIR}/respelled
    $<TARGET_FILE:launcher> $<TARGET_FILE:e2e_runtime_stand_in> $<TARGET_FILE:e2e_driver>
    ${WINE_COMMAND})
set_tests_properties(e2e.RespelledStartFromLinux PROPERTIES FIXTURES_REQUIRED wine)

# The launchers as a program of the GUI subsystem starts them, on an X display
# whose windows the tests look at (display.sh: Xvfb and a Wine prefix of its own
# that draws on it). One test at a time: each counts every window that appears.
set(display_dir ${CMAKE_BINARY_DIR}/display)
add_test(NAME display.start COMMAND env ${wine_selection} sh ${PROJECT_SOURCE_DIR}/cmake/display.sh start ${display_dir})
add_test(NAME display.stop COMMAND env ${wine_selection} sh ${PROJECT_SOURCE_DIR}/cmake/display.sh stop ${display_dir})
set_tests_properties(display.start PROPERTIES FIXTURES_SETUP display TIMEOUT 900)
set_tests_properties(display.stop PROPERTIES FIXTURES_CLEANUP display)
foreach(mode_and_name consoles:ConsoleWindows failure-box:FailureBox input-idle:InputIdle)
  string(REPLACE ":" ";" mode_and_name ${mode_and_name})
  list(GET mode_and_name 0 mode)
  list(GET mode_and_name 1 name)
  add_test(NAME display.${name}
    COMMAND env ${wine_selection} sh ${e2e_sources}/display_test.sh ${mode} ${display_dir} ${TEST_SCRATCH_DIR}/display
      $<TARGET_FILE:e2e_gui_parent> $<TARGET_FILE:e2e_runtime_stand_in> $<TARGET_FILE:e2e_driver>
      $<TARGET_FILE:launcher> $<TARGET_FILE:launcherw> "${LAUNCHER_PRODUCT_NAME}")
  set_tests_properties(display.${name} PROPERTIES FIXTURES_REQUIRED display RESOURCE_LOCK display)
endforeach()

# The bundle's list of tests (tests.txt, read by run-tests.exe): one entry a line,
# KIND NAME PROGRAM [OPTION...] separated by tabs, where {bundle} stands for the
# bundle's folder and {runtime} for the real runtime that run-tests.exe is given.
# bundle_tests(KIND NAME PROGRAM [OPTION...]) adds one; write_bundle_tests() writes
# them all.
#
# Every entry names the time-out of each of its tests (timeout=SECONDS): several
# times the longest they took in the bundle's run under Wine (tests/bundle/run prints
# the slowest), for a slower Windows machine, and small enough that a hosted runner,
# 4 tests at once, ends the run well inside the job's time limit even if every test
# hangs (tests/bundle/run checks the sum that the runner prints).
function(bundle_tests)
  if(NOT ARGN MATCHES "(^|;)timeout=[1-9][0-9]*(;|$)")
    message(FATAL_ERROR "bundle_tests(${ARGN}): each entry of the bundle needs its timeout=SECONDS")
  endif()
  list(JOIN ARGN "\t" entry)
  set_property(GLOBAL APPEND_STRING PROPERTY bundle_test_entries "${entry}\n")
endfunction()
# bundle_gtest_by_timeout(NAME PROGRAM SECONDS [FILTER SECONDS]... [OPTIONS OPTION...]):
# the tests of a GoogleTest program as one entry per time-out, all named NAME: those
# that FILTER (gtest patterns separated by ':') selects, less those of the filters
# before it, get its SECONDS; the rest get the first SECONDS. Each filter takes out
# the earlier ones, so no test is in two entries, and one that matches no test any
# more makes the runner fail that entry's listing. The OPTIONs (env=...) go to every
# entry.
function(bundle_gtest_by_timeout name program seconds)
  cmake_parse_arguments(PARSE_ARGV 3 bundle "" "" OPTIONS)
  set(pairs ${bundle_UNPARSED_ARGUMENTS})
  set(earlier "")
  while(pairs)
    list(POP_FRONT pairs filter filter_seconds)
    set(selection "${filter}")
    if(NOT earlier STREQUAL "")
      string(APPEND selection "-${earlier}")
      string(APPEND earlier ":")
    endif()
    bundle_tests(gtest ${name} ${program} "filter=${selection}" ${bundle_OPTIONS} timeout=${filter_seconds})
    string(APPEND earlier "${filter}")
  endwhile()
  bundle_tests(gtest ${name} ${program} "filter=-${earlier}" ${bundle_OPTIONS} timeout=${seconds})
endfunction()
function(write_bundle_tests)
  get_property(entries GLOBAL PROPERTY bundle_test_entries)
  file(WRITE ${TEST_BUNDLE_DIR}/tests.txt
    "# The tests of this bundle, for run-tests.exe: KIND, NAME, PROGRAM and OPTIONs, separated by tabs.\n"
    "${entries}")
endfunction()

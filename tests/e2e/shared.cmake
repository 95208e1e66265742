# What the end-to-end tests of every architecture share (included by tests/e2e and
# tests/arm64): the Windows-side programs, how a test program reaches them, and the
# start from Linux by respelled paths.
set(e2e_sources ${PROJECT_SOURCE_DIR}/tests/e2e)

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
foreach(program e2e_runtime_stand_in e2e_driver e2e_console)
  target_compile_definitions(${program} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_compile_options(${program} PRIVATE -Wall -Wextra -Wconversion)
  program_entry(${program} wmain)
endforeach()

# Forces the C++ runtime's failures in a program linked like launcher.exe.
add_executable(e2e_runtime_failure_probe ${e2e_sources}/runtime_failure_probe.cpp)
target_link_libraries(e2e_runtime_failure_probe PRIVATE launcher_program launcher_warnings)
target_link_options(e2e_runtime_failure_probe PRIVATE -Wl,-e,failure_probe_main)

# e2e_harness(TARGET): a test program that uses launch.h, which finds the launcher
# and the programs above by these paths.
function(e2e_harness target)
  target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    LAUNCHER_EXE="$<TARGET_FILE:launcher>"
    STAND_IN_EXE="$<TARGET_FILE:e2e_runtime_stand_in>"
    DRIVER_EXE="$<TARGET_FILE:e2e_driver>"
    CONSOLE_EXE="$<TARGET_FILE:e2e_console>"
    FAILURE_PROBE_EXE="$<TARGET_FILE:e2e_runtime_failure_probe>")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/e2e)
  add_dependencies(${target} wineprefix launcher e2e_runtime_stand_in e2e_driver e2e_console
    e2e_runtime_failure_probe)
endfunction()

# Started from Linux, where Wine keeps the path exactly as typed: 8.3 names and wrong case.
add_test(NAME e2e.RespelledStartFromLinux
  COMMAND sh ${e2e_sources}/respelled_start.sh ${TEST_SCRATCH_DIR}/respelled
    $<TARGET_FILE:launcher> $<TARGET_FILE:e2e_runtime_stand_in> $<TARGET_FILE:e2e_driver>
    ${WINE_COMMAND})
set_tests_properties(e2e.RespelledStartFromLinux PROPERTIES FIXTURES_REQUIRED wine)

# The real runtime of the launcher's architecture, taken from the user's download
# cache (scripts/fetch-runtime fills it on the first run, and fails loudly when it
# cannot), in installations of examples/app; and the relay the demo runs it through.
# Included by the x64 and the ARM64 tests.
set(node_installations ${TEST_SCRATCH_DIR}/installations)
set(node_sources ${PROJECT_SOURCE_DIR}/tests/node)
# The test programs lay out installations of their own (installations.h) with this runtime.
wine_windows_path(node_runtime ${node_installations}/app/node-runtime/node.exe)

add_test(NAME node.installations
  COMMAND bash ${node_sources}/lay-out-installations.sh --arch ${LAUNCHER_RUNTIME_ARCH} ${node_installations}
    $<TARGET_FILE:launcher>)
set_tests_properties(node.installations PROPERTIES FIXTURES_SETUP node_installations TIMEOUT 600)
add_test(NAME node.installations.remove COMMAND ${CMAKE_COMMAND} -E rm -rf ${node_installations})
set_tests_properties(node.installations.remove PROPERTIES FIXTURES_CLEANUP node_installations)

add_test(NAME node.relay
  COMMAND bash ${node_sources}/relay_test.sh $<TARGET_FILE:stdio_relay> ${node_installations} ${WINE_COMMAND})
set_tests_properties(node.relay PROPERTIES FIXTURES_REQUIRED "wine;node_installations")

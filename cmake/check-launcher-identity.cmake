# The packager's texts for the launchers, from the configure to the built files:
# - a table of texts through launcher_identity_text: quotes and backslashes come
#   out escaped for the resource script and for C++, and a text with a control
#   character stops the configuration with a message that names the setting;
# - a build of both launchers with texts that a careless resource script or
#   command line would break (quotes, backslashes, a semicolon, non-ASCII letters,
#   per cent signs), checked with check-launcher-executable.cmake;
# - a configure with a line break in a text fails with that message.
# Usage: cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<generator>
#              -DTOOLCHAIN=<toolchain file> -DBUILD_TYPE=<type> -DREADOBJ=<llvm-readobj>
#              -DMACHINE=<AMD64|ARM64> -P check-launcher-identity.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/launcher-identity.cmake)

# Collected in a global property: the texts hold backslashes, which a macro's
# arguments would read as escapes.
function(fail text)
  set_property(GLOBAL APPEND_STRING PROPERTY failures "  ${text}\n")
endfunction()

string(ASCII 1 soh)
string(ASCII 9 tab)
string(ASCII 10 line_feed)
string(ASCII 13 carriage_return)
string(ASCII 127 delete)

# --- The table -----------------------------------------------------------------------

# A text, then its form in the resource script, then in a C++ literal.
function(expect_escapes text expected_rc expected_cxx)
  launcher_identity_text(SETTING "${text}" rc cxx)
  if(NOT rc STREQUAL expected_rc OR NOT cxx STREQUAL expected_cxx)
    fail("[${text}] came out as [${rc}] and [${cxx}], not [${expected_rc}] and [${expected_cxx}]")
  endif()
endfunction()
expect_escapes("Tool" "Tool" "Tool")
expect_escapes("Say \"hi\"" "Say \"\"hi\"\"" "Say \\\"hi\\\"")
expect_escapes("C:\\dir\\" "C:\\\\dir\\\\" "C:\\\\dir\\\\")
expect_escapes("\\\"" "\\\\\"\"" "\\\\\\\"")
expect_escapes("Ünïcødé € 100%" "Ünïcødé € 100%" "Ünïcødé € 100%")
expect_escapes("" "" "")

# A run that must stop and say why: WHAT it was, the SETTING its message must
# name, and the run's STATUS and OUTPUT.
function(expect_refusal what setting status output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(status EQUAL 0)
    fail("${what} was taken")
  elseif(NOT output MATCHES "${setting} .* holds a line break, tab or other control character")
    fail("${what} was refused without saying why: ${output}")
  endif()
endfunction()

# Each refused text stops a script of its own.
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(refused IN ITEMS "two${line_feed}lines" "a${carriage_return}b" "a${tab}b" "a${soh}b" "a${delete}b")
  file(WRITE ${WORK_DIR}/refused.cmake
    "include([==[${CMAKE_CURRENT_LIST_DIR}/launcher-identity.cmake]==])\n"
    "launcher_identity_text(LAUNCHER_PUBLISHER [==[${refused}]==] rc cxx)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/refused.cmake RESULT_VARIABLE status ERROR_VARIABLE error)
  expect_refusal("the text [${refused}]" LAUNCHER_PUBLISHER "${status}" "${error}")
endforeach()

# --- A build with such texts -------------------------------------------------------------

set(build_dir ${WORK_DIR}/build)
file(REMOVE_RECURSE ${build_dir})
# The texts, each LAUNCHER_<name>: quotes, backslashes, a semicolon, non-ASCII letters.
set(identity_names PRODUCT_NAME FILE_DESCRIPTION PUBLISHER COPYRIGHT VERSION)
set(expected_PRODUCT_NAME [==[Tool "Quoted" \ Ünï]==])
set(expected_FILE_DESCRIPTION [==[Runs the tool; 100% \\server\share]==])
set(expected_PUBLISHER [==[Tavrin & Söhne <tools@example.invalid>]==])
set(expected_COPYRIGHT [==[© 2026 Tavrin "Test" Ltd.]==])
set(expected_VERSION [==[2.3.1-rc.1+"build"]==])
# An initial cache: a semicolon would split a -D argument into two.
file(WRITE ${WORK_DIR}/identity.cmake "")
foreach(name IN LISTS identity_names)
  file(APPEND ${WORK_DIR}/identity.cmake "set(LAUNCHER_${name} [==[${expected_${name}}]==] CACHE STRING \"\")\n")
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE_DIR} -B ${build_dir} -C ${WORK_DIR}/identity.cmake
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF
    -DLAUNCHER_WARNINGS_AS_ERRORS=ON
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build_dir} --target launcher launcherw
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT status EQUAL 0)
  fail("the build with the texts failed:\n${output}")
else()
  set(launchers launcher launcherw)
  set(subsystems console windows)
  foreach(launcher subsystem IN ZIP_LISTS launchers subsystems)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -DREADOBJ=${READOBJ} -DEXECUTABLE=${build_dir}/launcher/${launcher}.exe
        -DMACHINE=${MACHINE} -DSUBSYSTEM=${subsystem} -DORIGINAL_NAME=${launcher}
        -DIDENTITY=${build_dir}/launcher/launcher_identity.cmake
        -P ${CMAKE_CURRENT_LIST_DIR}/check-launcher-executable.cmake
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      fail("${launcher}.exe does not carry the texts:\n${output}")
    endif()
  endforeach()
  # The identity file must hold exactly what was asked for, or the check above proves nothing.
  include(${build_dir}/launcher/launcher_identity.cmake)
  foreach(name IN LISTS identity_names)
    if(NOT "${${name}}" STREQUAL "${expected_${name}}")
      fail("the build's identity file has ${name} [${${name}}], not [${expected_${name}}]")
    endif()
  endforeach()
endif()

# --- A text the configure refuses -----------------------------------------------------------

file(REMOVE_RECURSE ${build_dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE_DIR} -B ${build_dir}
    "-DLAUNCHER_COPYRIGHT=first line${line_feed}second line"
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
expect_refusal("a configure with a line break in LAUNCHER_COPYRIGHT" LAUNCHER_COPYRIGHT "${status}" "${output}")
file(REMOVE_RECURSE ${WORK_DIR})

get_property(failures GLOBAL PROPERTY failures)
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "identity texts escaped, refused and carried into both launchers as configured")

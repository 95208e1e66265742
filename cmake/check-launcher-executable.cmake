# Checks what a built launcher (launcher.exe or launcherw.exe) carries, from the
# file alone:
# - it is built for the expected machine (AMD64 or ARM64), so that one
#   architecture's file never stands in for the other's;
# - it is built for the expected subsystem: console for launcher.exe, GUI for
#   launcherw.exe, so that neither stands in for the other;
# - it imports only KERNEL32.dll and msvcrt.dll, which every Windows has (a missing
#   DLL stops the launcher before main, with nothing on the console; any other of
#   Windows' own costs start-up time, user32.dll more than all the launcher's work);
# - its application manifest (type 24, identifier 1) asks for asInvoker and long paths;
# - its version block (type 16) holds the configured texts, and its own original
#   file name; a text configured empty is not there at all;
# - it has an icon exactly when one was configured.
# Usage: cmake -DREADOBJ=<llvm-readobj> -DEXECUTABLE=<exe> -DMACHINE=<AMD64|ARM64>
#              -DSUBSYSTEM=<console|windows> -DORIGINAL_NAME=<launcher|launcherw>
#              -DIDENTITY=<launcher_identity.cmake of the build> -P check-launcher-executable.cmake
# The identity file (written by launcher/CMakeLists.txt) sets PRODUCT_NAME,
# FILE_DESCRIPTION, PUBLISHER, COPYRIGHT, VERSION and HAS_ICON as configured: texts
# with quotes, semicolons or backslashes would not survive a command line.

cmake_minimum_required(VERSION 3.25)
include(${IDENTITY})

# Lower case; DLL names compare without regard to case.
set(allowed_dlls kernel32.dll msvcrt.dll)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

execute_process(COMMAND ${READOBJ} --file-headers --coff-imports --coff-resources ${EXECUTABLE}
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} on ${EXECUTABLE} failed: ${status}")
endif()
# Semicolons and square brackets would disturb the split into a list of lines.
string(REGEX REPLACE "[][;]" "_" headers "${headers}")
string(REPLACE "\n" ";" header_lines "${headers}")

set(imported "")
set(resources "")
set(machine "")
set(subsystem "")
set(in_import FALSE)
foreach(line IN LISTS header_lines)
  if(line MATCHES "^  Machine: IMAGE_FILE_MACHINE_([A-Z0-9]+)")
    set(machine ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  Subsystem: IMAGE_SUBSYSTEM_WINDOWS_([A-Z]+)")
    set(subsystem ${CMAKE_MATCH_1})
  elseif(line MATCHES "^(Delay)?Import {")
    set(in_import TRUE)
  elseif(in_import AND line MATCHES "^  Name: (.+)$")
    set(in_import FALSE)
    set(dll "${CMAKE_MATCH_1}")
    list(APPEND imported "${dll}")
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST allowed_dlls)
      fail("imports ${dll}; only KERNEL32.dll and msvcrt.dll are allowed")
    endif()
  elseif(line MATCHES "^  Type: .*\\(ID ([0-9]+)\\) _$")
    set(type ${CMAKE_MATCH_1})
  elseif(line MATCHES "^    Name: .*\\(ID ([0-9]+)\\) _$")
    list(APPEND resources "${type}/${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT imported)
  fail("no import table found")
endif()
if(NOT machine STREQUAL MACHINE)
  fail("built for machine '${machine}', not ${MACHINE}")
endif()
# llvm-readobj's names: CUI for the console subsystem, GUI for the windows one.
set(expected_subsystem CUI)
if(SUBSYSTEM STREQUAL "windows")
  set(expected_subsystem GUI)
endif()
if(NOT subsystem STREQUAL expected_subsystem)
  fail("built for subsystem '${subsystem}', not ${expected_subsystem} (${SUBSYSTEM})")
endif()

if(NOT "24/1" IN_LIST resources)
  fail("no application manifest (type 24, identifier 1); resources found: ${resources}")
endif()
if(NOT "16/1" IN_LIST resources)
  fail("no version resource (type 16); resources found: ${resources}")
endif()
list(FILTER resources INCLUDE REGEX "^(3|14)/")
if(HAS_ICON AND NOT resources)
  fail("an icon was configured but the file has no icon resource")
elseif(NOT HAS_ICON AND resources)
  fail("no icon was configured but the file has icon resources: ${resources}")
endif()

file(STRINGS ${EXECUTABLE} manifest_lines REGEX "requestedExecutionLevel|longPathAware|supportedOS")
foreach(expected IN ITEMS "level=\"asInvoker\"" "<longPathAware[^>]*>true</longPathAware>"
    "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"")
  if(NOT manifest_lines MATCHES "${expected}")
    fail("the manifest lacks ${expected}")
  endif()
endforeach()

# Version strings are UTF-16: each key, a null, padding to 32 bits, the value, a null.
# The scratch file is named after the executable: ctest checks several at once in
# one folder, and a shared name let one check read or remove another's file.
string(MD5 scratch_tag "${EXECUTABLE}")
function(utf16_hex text out_var)
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/check-launcher-executable-${scratch_tag}.txt)
  file(WRITE ${scratch} "${text}")
  execute_process(COMMAND iconv -f UTF-8 -t UTF-16LE INPUT_FILE ${scratch} OUTPUT_FILE ${scratch}.utf16
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "iconv failed on \"${text}\"")
  endif()
  file(READ ${scratch}.utf16 hex HEX)
  file(REMOVE ${scratch} ${scratch}.utf16)
  set(${out_var} ${hex} PARENT_SCOPE)
endfunction()

file(READ ${EXECUTABLE} executable_hex HEX)
set(keys ProductName FileDescription ProductVersion FileVersion OriginalFilename InternalName CompanyName
  LegalCopyright)
set(ProductName_value "${PRODUCT_NAME}")
set(FileDescription_value "${FILE_DESCRIPTION}")
set(ProductVersion_value "${VERSION}")
set(FileVersion_value "${VERSION}")
set(OriginalFilename_value "${ORIGINAL_NAME}.exe")
set(InternalName_value "${ORIGINAL_NAME}")
set(CompanyName_value "${PUBLISHER}")
set(LegalCopyright_value "${COPYRIGHT}")
foreach(key IN LISTS keys)
  set(value "${${key}_value}")
  utf16_hex("${key}" key_hex)
  if(value STREQUAL "")
    if(executable_hex MATCHES "${key_hex}0000")
      fail("the version block has ${key}, which was configured empty")
    endif()
    continue()
  endif()
  utf16_hex("${value}" value_hex)
  if(NOT executable_hex MATCHES "${key_hex}0000(0000)?${value_hex}0000")
    fail("the version block has no ${key} \"${value}\"")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${EXECUTABLE}:\n${failures}")
endif()
message(STATUS "${EXECUTABLE}: ${machine}, imports ${imported}; manifest, version block and icon as configured")

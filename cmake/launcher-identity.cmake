# The packager's texts for the launchers' version resources and message box,
# checked and escaped once. Included by launcher/CMakeLists.txt, and by
# check-launcher-identity.cmake, which tests these functions with a table.

# launcher_identity_text(SETTING VALUE RC_VAR CXX_VAR): VALUE as it goes between
# double quotes in the resource script (RC_VAR) and in a C++ wide string literal
# (CXX_VAR). Quotes and backslashes are escaped; a control character (a line
# break, a tab) cannot be written in either and stops the configuration, naming
# SETTING.
function(launcher_identity_text setting value rc_var cxx_var)
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(value MATCHES "[${first_control}-${last_control}${delete}]")
    string(REGEX REPLACE "[${first_control}-${last_control}${delete}]" "<control character>" shown "${value}")
    message(FATAL_ERROR "${setting} \"${shown}\" holds a line break, tab or other control character, which a "
      "version resource cannot hold; give it as one line of printable text")
  endif()
  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\"\"" rc "${escaped}")
  string(REPLACE "\"" "\\\"" cxx "${escaped}")
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${cxx_var} "${cxx}" PARENT_SCOPE)
endfunction()

# launcher_version_numbers(VERSION OUT_VAR): the four comma-separated numbers of
# the version block for a version such as 2.3.1-rc.1, or a stop with the reason.
function(launcher_version_numbers version out_var)
  if(NOT version MATCHES "^([0-9]+(\\.[0-9]+)*)([-+].*)?$")
    message(FATAL_ERROR "LAUNCHER_VERSION \"${version}\" does not start with a dotted version number")
  endif()
  string(REPLACE "." ";" numbers "${CMAKE_MATCH_1}")
  list(LENGTH numbers count)
  if(count GREATER 4)
    message(FATAL_ERROR "LAUNCHER_VERSION \"${version}\" has more than four numbers")
  endif()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "LAUNCHER_VERSION \"${version}\": each number must be at most 65535")
    endif()
  endforeach()
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," commas)
  set(${out_var} "${commas}" PARENT_SCOPE)
endfunction()

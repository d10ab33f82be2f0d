# Runs zovra-cli once and checks its exit status and output (standard output and error together).
#   CLI     the program
#   ARGS    its arguments, separated by ';' (pass them with '|' in place of ';')
#   STATUS  zero or nonzero
#   MATCH   regular expressions the output must match, separated by '|'
#   STDOUT_REJECT  (optional) a regular expression standard output must not match
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${CLI} ${args} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
set(all "${out}${err}")
if(STATUS STREQUAL "zero" AND NOT rc EQUAL 0)
  message(FATAL_ERROR "zovra-cli ${args} exited with ${rc}, expected 0:\n${all}")
elseif(STATUS STREQUAL "nonzero" AND (rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$"))
  message(FATAL_ERROR "zovra-cli ${args} exited with '${rc}', expected a failure status:\n${all}")
endif()
string(REPLACE "|" ";" patterns "${MATCH}")
foreach(pattern IN LISTS patterns)
  if(NOT all MATCHES "${pattern}")
    message(FATAL_ERROR "zovra-cli ${args}: output does not match '${pattern}':\n${all}")
  endif()
endforeach()
if(DEFINED STDOUT_REJECT AND NOT STDOUT_REJECT STREQUAL "" AND out MATCHES "${STDOUT_REJECT}")
  message(FATAL_ERROR "zovra-cli ${args}: standard output matches '${STDOUT_REJECT}':\n${out}")
endif()
message(STATUS "zovra-cli ${args}: status ${rc}, output as expected")

# Runs one command line and checks its exit code, and optionally its standard
# output, for the tests of the developer drivers.
#   -DCOMMAND=<program>|<arg>|...  (arguments separated by "|")
#   -DEXPECTED=<exit code>  [-DOUTPUT_REGEX=<regex>]
string(REPLACE "|" ";" _command "${COMMAND}")
execute_process(COMMAND ${_command} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc STREQUAL "${EXPECTED}")
    message(FATAL_ERROR "exit code ${_rc}, expected ${EXPECTED}\nstdout: ${_out}\nstderr: ${_err}")
endif()
if(DEFINED OUTPUT_REGEX AND NOT _out MATCHES "${OUTPUT_REGEX}")
    message(FATAL_ERROR "stdout does not match ${OUTPUT_REGEX}\nstdout: ${_out}\nstderr: ${_err}")
endif()

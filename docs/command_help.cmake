# Writes the man page's COMMANDS section (a help2man include file) from the
# tool itself: every command that `velkor --help` lists, with the options,
# usage and example that `velkor help COMMAND` shows.
#   cmake -DVELKOR=<tool> -DOUTPUT=<file> -P command_help.cmake

execute_process(COMMAND ${VELKOR} --help OUTPUT_VARIABLE overview RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${VELKOR} --help failed")
endif()
string(REGEX MATCH "commands:\n.*\n\n" listing "${overview}")
string(REGEX MATCHALL "\n  [a-z0-9-]+ " names "${listing}")
if(NOT names)
  message(FATAL_ERROR "no commands in the output of ${VELKOR} --help")
endif()

# Text for roff: backslashes and minus signs escaped, and a line that starts
# with a dot or an apostrophe protected from being read as a request.
function(roff_text text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(page "[COMMANDS]\nEach command's usage, options and example, as `velkor help COMMAND` shows them.\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  execute_process(COMMAND ${VELKOR} help ${name} OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${VELKOR} help ${name} failed")
  endif()
  roff_text("${help}" help)
  string(APPEND page ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${page}")

# SPDX-License-Identifier: BSD-3-Clause
# Writes the manual page of an example program from its --help text, so that
# the page says what the program says:
#   cmake -DPROGRAM=<path> [-DEMULATOR="<words>"] -DNAME=vogenc -DSUMMARY="..."
#         -DSEE_ALSO=vogdec -DVERSION=<version> -DOUTPUT=<page> -P vog_manual_page.cmake
# The text reads: a "usage: NAME ..." line, the description, the options
# (lines "  --name [ARG]  text", continued by lines indented further), notes,
# and a last paragraph that starts "Exit status:". EMULATOR starts the
# program in a cross build.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} --help OUTPUT_VARIABLE help
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT help MATCHES "^usage: ${NAME} ")
  message(FATAL_ERROR "${PROGRAM} --help failed (${result}): ${help}")
endif()

# Text as roff takes it: backslashes and minus signs escaped, a line that
# would start with a control character made plain.
function(vog_roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines as a list: the text's own semicolons stand in for as a control
# character until they are written.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

string(TOUPPER "${NAME}" title)
vog_roff_text("${SUMMARY}" summary)
set(page ".TH ${title} 1 \"\" \"libvog ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
set(section usage)
foreach(line IN LISTS lines)
  if(section STREQUAL "usage")
    string(REGEX REPLACE "^usage: ${NAME} " "" arguments "${line}")
    vog_roff_text("${arguments}" arguments)
    string(APPEND page ".SH SYNOPSIS\n.B ${NAME}\n${arguments}\n.SH DESCRIPTION\n")
    set(section description)
  elseif(line MATCHES "^  (-[^ ]+)( [A-Z]+)?  +(.*)$")
    if(NOT section STREQUAL "options")
      string(APPEND page ".SH OPTIONS\n")
      set(section options)
    endif()
    vog_roff_text("${CMAKE_MATCH_1}" option)
    vog_roff_text("${CMAKE_MATCH_3}" text)
    if(CMAKE_MATCH_2)
      string(APPEND page ".TP\n.BI \"${option} \" ${CMAKE_MATCH_2}\n${text}\n")
    else()
      string(APPEND page ".TP\n.B ${option}\n${text}\n")
    endif()
  elseif(section STREQUAL "options" AND line MATCHES "^   +(.*)$")
    vog_roff_text("${CMAKE_MATCH_1}" text)
    string(APPEND page "${text}\n")
  elseif(line MATCHES "^Exit status: (.*)$")
    vog_roff_text("${CMAKE_MATCH_1}" text)
    string(APPEND page ".SH \"EXIT STATUS\"\n${text}\n")
    set(section exit)
  else()
    if(section STREQUAL "options")
      string(APPEND page ".SH NOTES\n")
      set(section notes)
    endif()
    vog_roff_text("${line}" text)
    string(APPEND page "${text}\n")
  endif()
endforeach()
string(APPEND page ".SH \"SEE ALSO\"\n.BR ${SEE_ALSO} (1)\n")
string(REPLACE "${semicolon}" ";" page "${page}")
file(WRITE ${OUTPUT} "${page}")

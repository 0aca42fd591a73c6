# Writes a manual page from a program's own --help text, so that the page and
# the help cannot drift apart, followed by a hand-written roff fragment for
# what the help does not say (exit status, environment, examples).
#   cmake -DPROGRAM=path -DNAME=bpn -DVERSION=1.0 -DDATE=2026-12-18
#         -DEXTRA=fragment.man -DOUTPUT=bpn.1 -P help_to_man.cmake
#
# The help text is read as the programs write it:
#   Usage: NAME ARGS...               the synopsis
#   One line of what it does.         the NAME line and the description
#   Options:                          a section; "  -x, --long   what" entries,
#     deeper-indented lines continue the entry above
#   Commands:                         "  name   summary" starts a command,
#     "      name sub ARGS   what" is one of its usages (a description may run
#     onto deeper-indented lines), other lines at that depth are its notes
#   Unindented lines after a blank line are paragraphs of the description.
cmake_minimum_required(VERSION 3.25)

foreach(variable PROGRAM NAME VERSION DATE EXTRA OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "help_to_man.cmake: ${variable} is not set")
  endif()
endforeach()

# A sanitizer build's leak report at exit would fail the build, not a test.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE help
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()

# Text for roff: a backslash is written \e, a hyphen a minus sign (the text
# names options and files a reader may copy, and no line breaks after it), and
# a line must not start with a control character.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A command line or an option: the literal words and options bold, the
# upper-case placeholders italic, and every hyphen a real minus sign so that
# the text can be copied into a terminal.
function(roff_code out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|[ [|])(--?[a-z0-9][a-z0-9-]*)" "\\1\\\\fB\\2\\\\fR" text "${text}")
  string(REGEX REPLACE "(^|[ [|])([A-Z][A-Z0-9_]+)" "\\1\\\\fI\\2\\\\fR" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The leading literal words of a usage ("bpn fs put") bold, the rest as code.
function(roff_usage out text)
  if(text MATCHES "^([a-z][a-z0-9-]*( [a-z][a-z0-9-]*)*)(.*)$")
    set(words "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_3}")
    string(REPLACE "-" "\\-" words "${words}")
    roff_code(rest "${rest}")
    set(text "\\fB${words}\\fR${rest}")
  else()
    roff_code(text "${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
set(synopsis "")
set(summary "")
set(description "")
set(options "")
set(commands "")
set(section "description")  # where the lines being read belong
set(after_blank FALSE)
set(command "")
set(entry_open FALSE)        # an option or usage whose description may continue

# One line at a time, by hand: CMake lists would split on the semicolons and
# group on the brackets that help texts are full of.
string(LENGTH "${help}" remaining)
while(remaining GREATER 0)
  string(FIND "${help}" "\n" end)
  if(end EQUAL -1)
    set(line "${help}")
    set(help "")
  else()
    string(SUBSTRING "${help}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${help}" ${next} -1 help)
  endif()
  string(LENGTH "${help}" remaining)

  if(line MATCHES "^Usage: ${NAME} (.*)$")
    roff_code(synopsis "${CMAKE_MATCH_1}")
    set(synopsis ".B ${NAME}\n${synopsis}\n")
    continue()
  endif()
  if(line STREQUAL "")
    set(after_blank TRUE)
    set(entry_open FALSE)
    continue()
  endif()
  if(line MATCHES "^([A-Z][A-Za-z ]*):$")
    string(TOLOWER "${CMAKE_MATCH_1}" section)
    set(after_blank FALSE)
    continue()
  endif()

  if(NOT line MATCHES "^ ")
    # Prose: the first line names the program; after a blank line a new
    # paragraph of the description; right under entries a note to them.
    roff_text(text "${line}")
    if(summary STREQUAL "" AND section STREQUAL "description")
      string(REGEX REPLACE "\\.$" "" summary "${line}")
      string(SUBSTRING "${summary}" 0 1 first)
      string(SUBSTRING "${summary}" 1 -1 others)
      string(TOLOWER "${first}" first)
      set(summary "${first}${others}")
      string(APPEND description "${text}\n")
    elseif(after_blank)
      set(section "description")
      string(APPEND description ".PP\n${text}\n")
    elseif(section STREQUAL "description")
      string(APPEND description "${text}\n")
    elseif(section STREQUAL "options")
      if(entry_open)
        string(APPEND options ".PP\n")
      endif()
      string(APPEND options "${text}\n")
    else()
      string(APPEND commands "${text}\n")
    endif()
    set(entry_open FALSE)
    set(after_blank FALSE)
    continue()
  endif()
  set(after_blank FALSE)

  if(section STREQUAL "commands")
    if(line MATCHES "^  ([a-z][a-z0-9-]*)  +(.*)$")
      set(command "${CMAKE_MATCH_1}")
      roff_text(text "${CMAKE_MATCH_2}")
      string(APPEND commands ".SS ${command}\n${text}\n")
      set(entry_open FALSE)
    elseif(NOT command STREQUAL "" AND line MATCHES "^      (${command}( [^ ]+)*)(  +(.*))?$")
      roff_usage(usage "${NAME} ${CMAKE_MATCH_1}")
      roff_text(text "${CMAKE_MATCH_4}")
      string(APPEND commands ".TP\n${usage}\n")
      if(NOT text STREQUAL "")
        string(APPEND commands "${text}\n")
      endif()
      set(entry_open TRUE)
    elseif(entry_open AND line MATCHES "^       +(.*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND commands "${text}\n")
    elseif(line MATCHES "^ +(.*)$")
      # A note on the whole command: it starts a paragraph of its own, and a
      # sentence ended on the line above starts a new line.
      roff_code(text "${CMAKE_MATCH_1}")
      if(entry_open)
        string(APPEND commands ".IP\n")
      elseif(previous_note MATCHES "\\.$")
        string(APPEND commands ".br\n")
      endif()
      string(APPEND commands "${text}\n")
      set(previous_note "${CMAKE_MATCH_1}")
      set(entry_open FALSE)
    endif()
  elseif(line MATCHES "^  (-[^ ]*(, -[^ ]*)?)  +(.*)$")
    roff_code(term "${CMAKE_MATCH_1}")
    roff_text(text "${CMAKE_MATCH_3}")
    string(APPEND options ".TP\n${term}\n${text}\n")
    set(entry_open TRUE)
  elseif(line MATCHES "^ +(.*)$")
    roff_text(text "${CMAKE_MATCH_1}")
    if(section STREQUAL "options")
      string(APPEND options "${text}\n")
    else()
      string(APPEND description "${text}\n")
    endif()
  endif()
endwhile()

if(synopsis STREQUAL "" OR summary STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help has no \"Usage: ${NAME} ...\" line or no summary")
endif()

file(READ ${EXTRA} extra)
string(REPLACE "-" "\\-" dashed_name "${NAME}")
set(page ".\\\" Written at build time from `${NAME} --help` and ${NAME}.man-extra.\n")
string(APPEND page ".TH ${title} 1 \"${DATE}\" \"Branchpad ${VERSION}\" \"User Commands\"\n")
roff_text(summary "${summary}")
string(APPEND page ".SH NAME\n${dashed_name} \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n${synopsis}")
string(APPEND page ".SH DESCRIPTION\n${description}")
if(NOT options STREQUAL "")
  string(APPEND page ".SH OPTIONS\n${options}")
endif()
if(NOT commands STREQUAL "")
  # Usages are long words: set them ragged and unhyphenated.
  string(APPEND page ".SH COMMANDS\n.ad l\n.nh\n"
         "Each command answers \\fB\\-\\-help\\fR with its own usage.\n${commands}"
         ".hy\n.ad b\n")
endif()
string(APPEND page "${extra}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

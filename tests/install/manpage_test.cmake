# Checks the two manual pages:
#  - groff renders each with all warnings on (-ww) and prints none;
#  - each page names every option that its tool's help text names, and
#    --version, so the page cannot fall behind the tool.
# Skipped (by its message) when groff is not installed.
#
# Run with cmake -P and: DOC_DIR (doc/), VOK and MXLCHECK (the built tools).

foreach(var DOC_DIR VOK MXLCHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage_test.cmake needs -D${var}=...")
  endif()
endforeach()

find_program(GROFF groff)
if(NOT GROFF)
  message("groff is not installed: the manual pages were not checked")
  return()
endif()

set(failures "")
foreach(tool vok mxlcheck)
  set(page "${DOC_DIR}/${tool}.1")
  execute_process(COMMAND "${GROFF}" -ww -man -Tutf8 "${page}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    string(APPEND failures "groff on ${page} (exit ${rc}):\n${warnings}\n")
  endif()

  # The page as a reader sees it, in plain ASCII without overstriking.
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${page}"
                  OUTPUT_VARIABLE text ERROR_QUIET)

  string(TOUPPER "${tool}" upper)
  execute_process(COMMAND "${${upper}}" --help OUTPUT_VARIABLE help ERROR_QUIET)
  # Options as the help text writes them: a dash or two and letters, or -?,
  # after a blank, an opening bracket or a comma.
  string(REGEX MATCHALL "[ \t[,/]--?[a-z?][-a-z]*" options "${help}")
  list(APPEND options " --version")
  set(missing "")
  foreach(option IN LISTS options)
    string(REGEX REPLACE "^[ \t[,/]" "" option "${option}")
    string(FIND "${text}" "${option}" at)
    if(at EQUAL -1)
      list(APPEND missing "${option}")
    endif()
  endforeach()
  if(missing)
    list(REMOVE_DUPLICATES missing)
    string(APPEND failures "${page} does not mention: ${missing}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

# Follows the user guide with the built tools, in a scratch directory:
#  - the README's minimized example and vok.ini are those of examples/;
#  - the README's minimized example, full-tagged by `vok -f` as a filter, is
#    exactly the full-tagged form the README shows, and `vok -m` turns that
#    back into the minimized example;
#  - with examples/vok.ini in the working directory, the minimized example
#    becomes exactly what the README shows for that file;
#  - examples/guide.mxd converts without a warning to a full-tagged form that
#    mxlcheck accepts, in place as well as through a filter and into a
#    directory; minimizing it and full-tagging the result gives the same
#    full-tagged form back, comments and all.
#
# Run with cmake -P and: SOURCE_DIR, WORK_DIR, VOK, MXLCHECK.

foreach(var SOURCE_DIR WORK_DIR VOK MXLCHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "guide_test.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs a tool in WORK_DIR (where it finds vok.ini, if one was put there) with
# the file `input` as its standard input; it must exit 0 and print nothing on
# standard error. Its standard output goes to `var`.
function(filter var input)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" INPUT_FILE "${input}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    string(JOIN " " cmd ${ARGN})
    message(FATAL_ERROR "${cmd} < ${input}: exit ${rc}\n${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
  endif()
endfunction()

# The fenced block that follows `<!-- marker -->` in the README, with its
# final newline.
file(READ "${SOURCE_DIR}/README.md" readme)
function(readme_block var marker)
  string(FIND "${readme}" "<!-- ${marker} -->\n```" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no fenced block after <!-- ${marker} -->")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "\n" at)  # end of the marker line
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "\n" at)  # end of the opening fence
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "```" at)
  string(SUBSTRING "${rest}" 0 ${at} block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

# ---- The README's example, both ways ----
readme_block(minimized guide-minimized)
readme_block(full guide-full)
readme_block(full_with_ini guide-full-with-ini)
readme_block(ini guide-vok-ini)
file(READ "${SOURCE_DIR}/examples/shopping.mxd" shopping)
expect_equal("the README's minimized example and examples/shopping.mxd" "${minimized}"
             "${shopping}")
file(READ "${SOURCE_DIR}/examples/vok.ini" ini_file)
string(FIND "${ini_file}" "${ini}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "The README's vok.ini is not part of examples/vok.ini:\n${ini}")
endif()
file(WRITE "${WORK_DIR}/minimized.mxd" "${minimized}")
file(WRITE "${WORK_DIR}/full.mxd" "${full}")

filter(out "${WORK_DIR}/minimized.mxd" "${VOK}" -f)
expect_equal("vok -f on the README's minimized example" "${out}" "${full}")
filter(out "${WORK_DIR}/full.mxd" "${VOK}" -m)
expect_equal("vok -m on the README's full-tagged example" "${out}" "${minimized}")

configure_file("${SOURCE_DIR}/examples/vok.ini" "${WORK_DIR}/vok.ini" COPYONLY)
filter(out "${WORK_DIR}/minimized.mxd" "${VOK}")
expect_equal("vok with examples/vok.ini on the README's minimized example" "${out}"
             "${full_with_ini}")
file(REMOVE "${WORK_DIR}/vok.ini")

# ---- examples/guide.mxd ----
set(guide "${SOURCE_DIR}/examples/guide.mxd")
filter(guide_full "${guide}" "${VOK}")
file(WRITE "${WORK_DIR}/guide-full.mxd" "${guide_full}")
filter(ignored "${WORK_DIR}/guide-full.mxd" "${MXLCHECK}")

filter(guide_min "${WORK_DIR}/guide-full.mxd" "${VOK}" -m)
file(WRITE "${WORK_DIR}/guide-min.mxd" "${guide_min}")
filter(again "${WORK_DIR}/guide-min.mxd" "${VOK}" -f)
expect_equal("guide.mxd full-tagged, minimized and full-tagged again" "${again}"
             "${guide_full}")

# In place, and into a directory: the same bytes as the filter gives, and the
# source of the directory conversion stays as it was.
configure_file("${guide}" "${WORK_DIR}/inplace.mxd" COPYONLY)
configure_file("${guide}" "${WORK_DIR}/guide.mxd" COPYONLY)
file(MAKE_DIRECTORY "${WORK_DIR}/out")
execute_process(COMMAND "${VOK}" inplace.mxd -o out guide.mxd
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc ERROR_VARIABLE err)
expect_equal("vok inplace.mxd -o out guide.mxd: exit status and messages" "${rc}|${err}" "0|")
file(READ "${WORK_DIR}/inplace.mxd" converted)
expect_equal("guide.mxd converted in place" "${converted}" "${guide_full}")
file(READ "${WORK_DIR}/out/guide.mxd" converted)
expect_equal("guide.mxd converted into out/" "${converted}" "${guide_full}")
file(READ "${WORK_DIR}/guide.mxd" source)
file(READ "${guide}" original)
expect_equal("guide.mxd after -o out" "${source}" "${original}")

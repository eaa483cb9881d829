# Installs the built project as a user or a packager would and uses the
# installed tree from outside. Two modes:
#  MODE=prefix  `cmake --install --prefix P`: the tools answer --version with
#     the project's version and convert a document; the manual pages, header
#     and library are in place; a consumer project finds the library with
#     find_package (the exact version) and parses a document; the package
#     refuses a version of the next major release.
#  MODE=stage   `DESTDIR=S cmake --install` (the configured prefix below S):
#     a consumer compiled with nothing but the flags pkg-config gives parses
#     the same document, and so does the README's library example. Skipped
#     when pkg-config is not installed.
#
# Run with cmake -P and these variables:
#   MODE            prefix or stage
#   BUILD_DIR       the configured and built project
#   CONSUMER_DIR    tests/install (the consumer's sources)
#   WORK_DIR        a scratch directory, emptied first
#   INSTALL_PREFIX  the project's CMAKE_INSTALL_PREFIX
#   VERSION         the project's version
#   CXX             the C++ compiler of the project
#   GENERATOR       the project's CMake generator
#   MAKE_PROGRAM    and its build program
#   SANITIZE        ON when the project was built with the sanitizers
#   README          README.md (its library example)

foreach(var MODE BUILD_DIR CONSUMER_DIR WORK_DIR INSTALL_PREFIX VERSION CXX GENERATOR
    MAKE_PROGRAM README)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test.cmake needs -D${var}=...")
  endif()
endforeach()

# A library built with the sanitizers needs their runtime in every program
# that links it.
set(consumer_flags "")
if(SANITIZE)
  set(consumer_flags -fsanitize=address,undefined)
endif()
string(JOIN " " consumer_flags_text ${consumer_flags})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " cmd ${ARGN})
    message(FATAL_ERROR "Failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- expected\n${expected}\n--- actual\n${actual}")
  endif()
endfunction()

# The one file under root whose path ends in suffix.
function(find_one var root suffix)
  file(GLOB_RECURSE found "${root}/*")
  list(FILTER found INCLUDE REGEX "/${suffix}$")
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "Expected one ${suffix} below ${root}, found: ${found}")
  endif()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The document every consumer parses, and what it must print: attributes,
# references, non-ASCII text, an inline element, and a processing instruction
# that MicroXML refuses with a warning on its line.
set(document "${WORK_DIR}/sample.mxd")
file(WRITE "${document}" "<doc lang=\"en\">\nCaf&#xe9; &amp; <b>bold</b><?pi x?>\n</doc>\n")
set(expected_trace [=[start doc lang="en"
text Café &
start b
text bold
end b
warning 2: PIs are not allowed
end doc
]=])

if(MODE STREQUAL "prefix")
  # ---- Install into a prefix: the tools, the files, and find_package ----
  set(prefix "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

  foreach(tool vok mxlcheck)
    find_one(${tool}_exe "${prefix}" "bin/${tool}")
    run("${${tool}_exe}" --version)
    expect_equal("${tool} --version" "${run_output}" "${tool} ${VERSION}\n")
    find_one(page "${prefix}" "share/man/man1/${tool}.1")
  endforeach()
  find_one(header "${prefix}" "include/mxlparser.h")
  find_one(library "${prefix}" "libmxlparser.a")

  # The installed vok is a filter when no file is named.
  file(WRITE "${WORK_DIR}/list.mxd" "<vok><ul><l/>one<l/>two</ul></vok>\n")
  execute_process(COMMAND "${vok_exe}" INPUT_FILE "${WORK_DIR}/list.mxd"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("installed vok as a filter" "${rc}|${err}|${out}"
               "0||<vok><ul><li><p>one</p></li><li><p>two</p></li></ul></vok>\n")

  set(consumer_configure ${CMAKE_COMMAND} -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
      -S "${CONSUMER_DIR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
      "-DCMAKE_CXX_FLAGS=${consumer_flags_text}" -DCMAKE_BUILD_TYPE=Debug
      # Only the tree just installed may answer, never one on the system.
      -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=FALSE -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=FALSE
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE)
  run(${consumer_configure} -B "${WORK_DIR}/consumer" "-DMXLPARSER_VERSION_WANTED=${VERSION}")
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
  find_one(consumer_exe "${WORK_DIR}/consumer" "consumer")
  run("${consumer_exe}" "${document}")
  expect_equal("find_package consumer" "${run_output}" "${expected_trace}")

  # A request for the next major version must not be met by this package.
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  math(EXPR next_major "${major} + 1")
  execute_process(COMMAND ${consumer_configure} -B "${WORK_DIR}/consumer-next"
                          "-DMXLPARSER_VERSION_WANTED=${next_major}.0"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "MxlParser")
    message(FATAL_ERROR "find_package(MxlParser ${next_major}.0) was not refused (${rc}):\n${err}")
  endif()

elseif(MODE STREQUAL "stage")
  # ---- Staged install (DESTDIR) and pkg-config ----
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message("pkg-config is not installed: the pkg-config consumer was not built")
    return()
  endif()

  set(stage "${WORK_DIR}/stage")
  set(ENV{DESTDIR} "${stage}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}")
  unset(ENV{DESTDIR})
  # Everything lands below the stage, under the configured prefix.
  find_one(staged_vok "${stage}${INSTALL_PREFIX}" "bin/vok")
  find_one(pc_file "${stage}${INSTALL_PREFIX}" "pkgconfig/mxlparser.pc")

  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")  # this tree only
  run("${PKG_CONFIG}" --modversion mxlparser)
  expect_equal("pkg-config --modversion" "${run_output}" "${VERSION}\n")
  run("${PKG_CONFIG}" --cflags --libs mxlparser)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  set(pc_consumer "${WORK_DIR}/consumer-pc")
  run("${CXX}" -std=c++17 ${consumer_flags} "${CONSUMER_DIR}/main.cpp" ${pc_flags}
      -o "${pc_consumer}")
  run("${pc_consumer}" "${document}")
  expect_equal("pkg-config consumer" "${run_output}" "${expected_trace}")

  # The library example of the README, built the same way, prints the start
  # tags of the document.
  file(READ "${README}" readme)
  string(REGEX MATCH "<!-- guide-library-example -->\n```cpp\n(.*)" example "${readme}")
  string(FIND "${CMAKE_MATCH_1}" "```" end)
  if(example STREQUAL "" OR end EQUAL -1)
    message(FATAL_ERROR "README.md has no C++ block after <!-- guide-library-example -->")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} example)
  file(WRITE "${WORK_DIR}/readme_example.cpp" "${example}")
  run("${CXX}" -std=c++17 -Wall -Wextra -Werror ${consumer_flags}
      "${WORK_DIR}/readme_example.cpp" ${pc_flags} -o "${WORK_DIR}/readme_example")
  execute_process(COMMAND "${WORK_DIR}/readme_example" "${document}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("the README's library example" "${rc}|${out}|${err}"
               "0|doc\nb\n|Warning, on line 2: PIs are not allowed\n")

else()
  message(FATAL_ERROR "MODE must be prefix or stage, not '${MODE}'")
endif()

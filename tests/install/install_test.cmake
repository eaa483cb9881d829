# Installs the built project as a user or a packager would and uses the
# installed tree from outside. Two modes:
#  MODE=prefix  `cmake --install --prefix P`: the tools answer --version with
#     the project's version and convert a document; the manual pages, header
#     and library are in place; a consumer project finds both libraries with
#     find_package (the exact version), parses a document and converts one as
#     the installed vok does; the packages refuse a version of the next major
#     release.
#  MODE=stage   `DESTDIR=S cmake --install` (the configured prefix below S):
#     a consumer compiled with nothing but the flags pkg-config gives parses
#     the same document, and so does the README's library example; a C
#     program built with `cc prog.c $(pkg-config --cflags --libs vok)`
#     converts the corpus in threads exactly as the installed vok does, and
#     the README's C example converts a document. Skipped when pkg-config is
#     not installed.
#  MODE=shared  the project built anew with BUILD_SHARED_LIBS and installed
#     into a prefix: the installed tools run without LD_LIBRARY_PATH and the C
#     program, built through pkg-config, converts as the installed vok does.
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
#   README          README.md (its library examples)
#   CC              a C compiler (MODE stage and shared)
#   SOURCE_DIR      the project's sources (MODE stage and shared: its corpus;
#                   MODE shared: what it builds)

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

# How a C program is compiled against the installed vok, as a user would
# compile it (cc and the flags pkg-config gives): the compiler with its flags
# in var, the flags pkg-config gives in var_libs, to follow the source. A sanitized libvok needs the sanitizer runtime of
# its own compiler, so that build compiles the C source with the C++ driver.
function(c_compile_command var pkg_config_path)
  set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_path}")
  run("${PKG_CONFIG}" --cflags --libs vok)
  separate_arguments(vok_flags UNIX_COMMAND "${run_output}")
  if(SANITIZE)
    set(command "${CXX}" -x c)
  else()
    set(command "${CC}")
  endif()
  set(${var} ${command} -Wall -Wextra -Werror ${consumer_flags} PARENT_SCOPE)
  # After a -x c, "-x none" lets the libraries be taken as what they are.
  set(${var}_libs -x none ${vok_flags} PARENT_SCOPE)
endfunction()

# The text of the README's block after marker, fenced as lang.
function(readme_block var marker lang)
  file(READ "${README}" readme)
  string(REGEX MATCH "<!-- ${marker} -->\n```${lang}\n(.*)" block "${readme}")
  string(FIND "${CMAKE_MATCH_1}" "```" end)
  if(block STREQUAL "" OR end EQUAL -1)
    message(FATAL_ERROR "README.md has no ${lang} block after <!-- ${marker} -->")
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

# Builds tests/install/convert.c with cc and the flags pkg-config gives for
# vok, runs it over a copy of the converter's corpus with several switch
# strings, one with a settings file, and compares every document's output,
# problem count and warnings with what the installed vok writes and prints for
# the same bytes on standard input.
function(check_c_program vok_exe pkg_config_path run_env)
  set(program "${WORK_DIR}/convert-c")
  c_compile_command(compile "${pkg_config_path}")
  run(${compile} -std=c99 -pedantic "${CONSUMER_DIR}/convert.c" ${compile_libs} -pthread
      -o "${program}")

  set(corpus "${WORK_DIR}/corpus")
  file(REMOVE_RECURSE "${corpus}")
  file(GLOB docs "${SOURCE_DIR}/tests/converter/data/roundtrip/*.mxd"
                 "${SOURCE_DIR}/tests/driver/data/*.mxd" "${SOURCE_DIR}/examples/*.mxd")
  file(COPY ${docs} DESTINATION "${corpus}")
  file(COPY "${SOURCE_DIR}/tests/converter/data/roundtrip/custom_kbd.ini" DESTINATION "${corpus}")
  # A document with problems: refused, and with --force converted all the same.
  file(WRITE "${corpus}/stray_amp.mxd" "<vok><p>salt & pepper</p>\n</vok>\n")
  file(GLOB names RELATIVE "${corpus}" "${corpus}/*.mxd")
  list(SORT names)

  foreach(case "|" "-m|" "-f -nw -np -sl|" "-m --force|" "--force|custom_kbd.ini")
    string(REGEX MATCH "^([^|]*)[|](.*)$" case "${case}")
    set(switches "${CMAKE_MATCH_1}")
    set(settings "${CMAKE_MATCH_2}")
    file(GLOB stale "${corpus}/*.out" "${corpus}/*.report")
    if(stale)
      file(REMOVE ${stale})
    endif()
    # (Not through run: an empty switch string must stay an argument.)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${run_env} "${program}" "${switches}"
                            "${settings}" ${names}
                    WORKING_DIRECTORY "${corpus}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE summary ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "The C program failed (${rc}) on '${switches}':\n${summary}\n${err}")
    endif()
    # vok reads its settings from vok.ini in the working directory.
    set(vok_dir "${WORK_DIR}/vok-dir")
    file(REMOVE_RECURSE "${vok_dir}")
    file(MAKE_DIRECTORY "${vok_dir}")
    if(settings)
      configure_file("${corpus}/${settings}" "${vok_dir}/vok.ini" COPYONLY)
    endif()
    separate_arguments(switch_list UNIX_COMMAND "${switches}")
    foreach(name IN LISTS names)
      execute_process(COMMAND "${vok_exe}" ${switch_list} INPUT_FILE "${corpus}/${name}"
                      WORKING_DIRECTORY "${vok_dir}" RESULT_VARIABLE rc
                      OUTPUT_VARIABLE vok_out ERROR_VARIABLE vok_err)
      # vok's own closing line is not part of the document's report.
      string(REGEX REPLACE "vok: \\(standard input\\): not converted[^\n]*\n" "" vok_err
             "${vok_err}")
      set(c_out "")
      set(c_err "")
      if(EXISTS "${corpus}/${name}.out")
        file(READ "${corpus}/${name}.out" c_out)
      endif()
      if(EXISTS "${corpus}/${name}.report")
        file(READ "${corpus}/${name}.report" c_err)
      endif()
      string(REGEX MATCH "(^|\n)${name} (-?[0-9]+)\n" line "${summary}")
      set(problems "${CMAKE_MATCH_2}")
      set(what "C program against vok '${switches}' settings '${settings}' on ${name}")
      expect_equal("${what}: output" "${c_out}" "${vok_out}")
      expect_equal("${what}: report" "${c_err}" "${vok_err}")
      if(problems STREQUAL "")
        message(FATAL_ERROR "${what}: no problem count in\n${summary}")
      endif()
      if(problems GREATER 0 AND rc EQUAL 0 AND NOT switches MATCHES "--force")
        message(FATAL_ERROR "${what}: ${problems} problems but vok exited 0")
      endif()
      if(problems EQUAL 0 AND NOT rc EQUAL 0)
        message(FATAL_ERROR "${what}: no problems but vok exited ${rc}")
      endif()
    endforeach()
  endforeach()
  # The document with problems must have been seen as such.
  string(REGEX MATCH "(^|\n)stray_amp.mxd ([0-9]+)\n" line "${summary}")
  if(NOT CMAKE_MATCH_2 GREATER 0)
    message(FATAL_ERROR "stray_amp.mxd: no problems counted:\n${summary}")
  endif()
endfunction()

# The README's C example, built through pkg-config, converts a document.
function(check_readme_c_example pkg_config_path run_env)
  readme_block(example guide-c-example c)
  file(WRITE "${WORK_DIR}/readme_example.c" "${example}")
  c_compile_command(compile "${pkg_config_path}")
  run(${compile} "${WORK_DIR}/readme_example.c" ${compile_libs} -o "${WORK_DIR}/readme_example_c")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${run_env} "${WORK_DIR}/readme_example_c"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("the README's C example" "${rc}|${out}|${err}"
               "0|<vok><ul><li><p>one</p></li><li><p>two</p></li></ul></vok>\n|")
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
  # The conversion library through its CMake package converts as vok does.
  find_one(convert_cpp "${WORK_DIR}/consumer" "convert_cpp")
  foreach(switches "-f" "-m -nw")
    execute_process(COMMAND "${convert_cpp}" "${WORK_DIR}/list.mxd" "${switches}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE lib_out ERROR_VARIABLE lib_err)
    separate_arguments(switch_list UNIX_COMMAND "${switches}")
    execute_process(COMMAND "${vok_exe}" ${switch_list} INPUT_FILE "${WORK_DIR}/list.mxd"
                    RESULT_VARIABLE vok_rc OUTPUT_VARIABLE vok_out ERROR_VARIABLE vok_err)
    expect_equal("Vok::vok consumer '${switches}'" "${rc}|${lib_err}|${lib_out}"
                 "${vok_rc}|${vok_err}|${vok_out}")
  endforeach()
  find_one(header "${prefix}" "include/vok.hpp")
  find_one(library "${prefix}" "libvok.a")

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
  readme_block(example guide-library-example cpp)
  file(WRITE "${WORK_DIR}/readme_example.cpp" "${example}")
  run("${CXX}" -std=c++17 -Wall -Wextra -Werror ${consumer_flags}
      "${WORK_DIR}/readme_example.cpp" ${pc_flags} -o "${WORK_DIR}/readme_example")
  execute_process(COMMAND "${WORK_DIR}/readme_example" "${document}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  expect_equal("the README's library example" "${rc}|${out}|${err}"
               "0|doc\nb\n|Warning, on line 2: PIs are not allowed\n")

  check_c_program("${staged_vok}" "${pc_dir}" "")
  check_readme_c_example("${pc_dir}" "")

elseif(MODE STREQUAL "shared")
  # ---- Shared libraries: built anew, installed, used without LD_LIBRARY_PATH ----
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message("pkg-config is not installed: the shared build was not tried")
    return()
  endif()
  set(build "${WORK_DIR}/build")
  set(prefix "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
      -S "${SOURCE_DIR}" -B "${build}" "-DCMAKE_CXX_COMPILER=${CXX}"
      -DBUILD_SHARED_LIBS=ON -DVOK_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
      "-DCMAKE_INSTALL_PREFIX=${prefix}")
  run(${CMAKE_COMMAND} --build "${build}" -j2)
  run(${CMAKE_COMMAND} --install "${build}")
  find_one(libvok "${prefix}" "libvok.so")
  find_one(libmxlparser "${prefix}" "libmxlparser.so")
  get_filename_component(libdir "${libvok}" DIRECTORY)
  # The installed tools find their libraries by themselves.
  foreach(tool vok mxlcheck)
    find_one(${tool}_exe "${prefix}" "bin/${tool}")
    run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${${tool}_exe}" --version)
    expect_equal("shared ${tool} --version" "${run_output}" "${tool} ${VERSION}\n")
  endforeach()
  find_one(pc_file "${prefix}" "pkgconfig/vok.pc")
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  # A program of the user's finds a library outside the system's directories
  # as any other would: through LD_LIBRARY_PATH.
  check_c_program("${vok_exe}" "${pc_dir}" "LD_LIBRARY_PATH=${libdir}")
  check_readme_c_example("${pc_dir}" "LD_LIBRARY_PATH=${libdir}")

else()
  message(FATAL_ERROR "MODE must be prefix, stage or shared, not '${MODE}'")
endif()

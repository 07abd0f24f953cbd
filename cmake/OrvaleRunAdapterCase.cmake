# Runs one case folder of an adapter program and compares whole outputs; the
# tests made by orvale_add_adapter_cases (OrvaleAdapterCases.cmake, where the
# case format is described) call it as
#   cmake -DCASE=<case folder> -DPROGRAM=<program> -DSCRATCH=<scratch folder>
#         [-DNAME=<test name>] [-DSTRICT=ON] [-DSCHEMA=<JSON Schema file>]
#         -P OrvaleRunAdapterCase.cmake
# A case that passes prints nothing. On a difference it prints, on standard
# error, a unified diff (three lines of context) of each output that differs,
# the exit codes and what else differs, where the scratch folder was kept,
# and last the line "orvale case failed: NAME" (NAME defaults to the case
# folder's name), by which CTest counts the test failed. The script itself
# then ends with status 0, as CMake 3.25 cannot end a script with another
# status without printing an error of its own. It prints "orvale case
# skipped: REASON" when the case cannot run here.
#
# The diffs (OrvaleCaseDiff.cmake, beside this file) are made by `diff -u`
# when a diff program is found (-DDIFF_PROGRAM names one; an empty value, or a
# program that cannot compare, uses the runner's own: one hunk from the first
# differing line to the last, the same as `diff -u` when the lines differ in
# one place). Each is labelled after the files compared: "expected
# state.after.json" against "actual state.json". With SCHEMA, the document's
# JSON Schema, no diff shows a value of a member it marks "writeOnly" (a
# member marked json::secret): each string of the state before, the expected
# or the actual state that such a member holds, and each JSON string holding
# one, is "***" on both sides, in every diff; texts that differ only there
# are reported as "expected FILE and actual FILE differ only in secret
# values".
#
# With the environment variable ORVALE_UPDATE_CASES=1 a case that differs
# writes its expected files from the run instead (exit, stdout, stderr,
# state.after.json; an absent file only under STRICT, where it stands for a
# default), prints "orvale case updated: NAME: FILES" and passes, unless the
# run left something no case file can expect (a stray file in the scratch
# folder, a state file removed).
cmake_minimum_required(VERSION 3.25)

foreach(required CASE PROGRAM SCRATCH)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "OrvaleRunAdapterCase: -D${required}=... is required")
  endif()
endforeach()
if(NOT EXISTS "${PROGRAM}" OR IS_DIRECTORY "${PROGRAM}")
  message(FATAL_ERROR "OrvaleRunAdapterCase: no program at ${PROGRAM}")
endif()

# A bracket argument holding `text` exactly, whatever bytes it has.
function(_orvale_bracket text out)
  # The closing "]" counts too: a text ending in "]" must not close early.
  set(eq "")
  string(FIND "${text}]" "]${eq}]" found)
  while(NOT found EQUAL -1)
    string(APPEND eq "=")
    string(FIND "${text}]" "]${eq}]" found)
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

# The lines of a case file as bracket arguments, one per line, in order: no
# list splitting, so empty lines and semicolons stay what they are.
function(_orvale_line_arguments file out)
  set(code "")
  if(EXISTS "${file}")
    file(READ "${file}" rest)
    while(NOT rest STREQUAL "")
      string(FIND "${rest}" "\n" nl)
      if(nl EQUAL -1)
        set(line "${rest}")
        set(rest "")
      else()
        string(SUBSTRING "${rest}" 0 ${nl} line)
        math(EXPR next "${nl} + 1")
        string(SUBSTRING "${rest}" ${next} -1 rest)
      endif()
      _orvale_bracket("${line}" quoted)
      string(APPEND code " ${quoted}")
    endwhile()
  endif()
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# Time stamps of console lines and of JSON lines' "time" member become <TIME>.
function(_orvale_mask var)
  set(d "[0-9]")
  set(date "${d}${d}${d}${d}-${d}${d}-${d}${d}")
  set(clock "${d}${d}:${d}${d}:${d}${d}")
  string(REGEX REPLACE "${date} ${clock}\\.${d}${d}${d}${d} [-+A-Za-z0-9]+" "<TIME>" text "${${var}}")
  string(REGEX REPLACE "\"time\":\"${date}T${clock}(Z|[-+]${d}${d}:${d}${d})\"" "\"time\":\"<TIME>\"" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(_orvale_read_stripped file out)
  file(READ "${file}" text)
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/OrvaleCaseDiff.cmake")

if(NOT DEFINED NAME)
  get_filename_component(NAME "${CASE}" NAME)
endif()
set(update OFF)
if("$ENV{ORVALE_UPDATE_CASES}" STREQUAL "1")
  set(update ON)
endif()

# Who runs the program, and from where.
set(launcher "")
set(program "${PROGRAM}")
set(removed_on_pass "${SCRATCH}")
if(EXISTS "${CASE}/user")
  _orvale_read_stripped("${CASE}/user" user)
  execute_process(COMMAND id -u OUTPUT_VARIABLE euid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT euid STREQUAL "0")
    message("orvale case skipped: running as ${user} needs root")
    return()
  endif()
  find_program(setpriv_program setpriv)
  if(NOT setpriv_program)
    message("orvale case skipped: running as ${user} needs setpriv")
    return()
  endif()
  execute_process(COMMAND id -u "${user}" OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE bad)
  execute_process(COMMAND id -g "${user}" OUTPUT_VARIABLE gid OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE bad2)
  if(bad OR bad2)
    message(FATAL_ERROR "no user ${user} on this machine")
  endif()
  set(launcher "[[${setpriv_program}]] [[--reuid=${uid}]] [[--regid=${gid}]] --clear-groups")
  # The user may not reach the build folder (a checkout in a folder only its
  # owner can enter): the run happens in a fresh folder under the temporary
  # folder, beside a copy of the program, both open to every user.
  set(temporary "$ENV{TMPDIR}")
  if(temporary STREQUAL "")
    set(temporary /tmp)
  endif()
  execute_process(COMMAND mktemp -d "${temporary}/orvale-case-XXXXXX" OUTPUT_VARIABLE root
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE bad)
  if(bad)
    message("orvale case skipped: running as ${user} needs a folder of its own under ${temporary}")
    return()
  endif()
  get_filename_component(program_name "${PROGRAM}" NAME)
  get_filename_component(program_file "${PROGRAM}" REALPATH)
  set(program "${root}/program/${program_name}")
  set(SCRATCH "${root}/scratch")
  file(MAKE_DIRECTORY "${root}/program")
  file(COPY_FILE "${program_file}" "${program}")
  file(CHMOD "${root}" "${root}/program" "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  _orvale_bracket("${program}" quoted_program)
  cmake_language(EVAL CODE "execute_process(COMMAND ${launcher} test -x ${quoted_program} RESULT_VARIABLE unreachable)")
  if(unreachable)
    file(REMOVE_RECURSE "${root}")
    message("orvale case skipped: running as ${user} needs a folder ${user} can reach (${temporary} is not)")
    return()
  endif()
  set(removed_on_pass "${root}")
endif()

# A fresh scratch folder holding the state file.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
if(launcher)
  file(CHMOD "${SCRATCH}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
       GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
endif()
set(state "${SCRATCH}/state.json")
set(had_state OFF)
if(EXISTS "${CASE}/state.json")
  set(had_state ON)
  file(COPY_FILE "${CASE}/state.json" "${state}")
  # The bits of a new file (0644), whatever the case file's own are.
  file(CHMOD "${state}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(EXISTS "${CASE}/mode")
    _orvale_read_stripped("${CASE}/mode" mode)
    execute_process(COMMAND chmod "${mode}" "${state}" RESULT_VARIABLE bad)
    if(bad)
      message(FATAL_ERROR "cannot give ${state} the mode ${mode}")
    endif()
  endif()
endif()

# Run: argv[0] is the program's file name, found through PATH.
get_filename_component(program_dir "${program}" DIRECTORY)
get_filename_component(program_name "${program}" NAME)
_orvale_line_arguments("${CASE}/env" env_arguments)
_orvale_line_arguments("${CASE}/args" arguments)
_orvale_bracket("PATH=${program_dir}:/usr/bin:/bin" path_entry)
_orvale_bracket("${program_name}" name_argument)
_orvale_bracket("${SCRATCH}" scratch_argument)
cmake_language(EVAL CODE "
  execute_process(COMMAND ${launcher} env -i TZ=UTC0 ${path_entry}${env_arguments} ${name_argument}${arguments}
                  WORKING_DIRECTORY ${scratch_argument} INPUT_FILE /dev/null
                  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)")
_orvale_mask(out)
_orvale_mask(err)

# The secrets of the state texts, by the document's JSON Schema: the diffs
# show "***" in their place.
if(DEFINED SCHEMA AND NOT SCHEMA STREQUAL "" AND EXISTS "${SCHEMA}")
  file(READ "${SCHEMA}" schema_text)
  string(FIND "${schema_text}" "\"writeOnly\"" marked)
endif()
if(DEFINED marked AND NOT marked EQUAL -1)
  foreach(file "${CASE}/state.json" "${CASE}/state.after.json" "${state}")
    if(EXISTS "${file}")
      file(READ "${file}" text)
      _orvale_find_secrets("${schema_text}" "${text}")
    endif()
  endforeach()
endif()

# Compare. `report` gathers the differences, `updated` the case files the
# update mode wrote, and `lasting` is ON for a difference no case file can
# expect.
set(report "")
set(updated "")
set(lasting OFF)

set(expected_exit "")
if(EXISTS "${CASE}/exit")
  _orvale_read_stripped("${CASE}/exit" expected_exit)
elseif(STRICT)
  set(expected_exit 0)
endif()
if(NOT expected_exit STREQUAL "" AND NOT exit_code STREQUAL expected_exit)
  string(APPEND report "exit code: expected ${expected_exit}, actual ${exit_code}\n")
  if(update)
    file(WRITE "${CASE}/exit" "${exit_code}\n")
    list(APPEND updated exit)
  endif()
endif()

foreach(stream out err)
  set(file "${CASE}/std${stream}")
  if(EXISTS "${file}")
    file(READ "${file}" expected)
  elseif(STRICT)
    set(expected "")
  else()
    continue()
  endif()
  if(NOT ${stream} STREQUAL expected)
    _orvale_diff("std${stream}" "std${stream}" "${expected}" "${${stream}}")
    if(update)
      file(WRITE "${file}" "${${stream}}")
      list(APPEND updated std${stream})
    endif()
  endif()
endforeach()

set(check_state ON)
set(expected_state "${CASE}/state.after.json")
if(NOT EXISTS "${expected_state}")
  set(check_state ${STRICT})
  set(expected_state "")
  if(had_state)
    set(expected_state "${CASE}/state.json")
  endif()
endif()
if(check_state)
  set(state_differs OFF)
  if(EXISTS "${state}")
    file(READ "${state}" actual_state)
  endif()
  if(expected_state STREQUAL "" AND EXISTS "${state}")
    string(APPEND report "state.json: expected none, the run left one\n")
    set(state_differs ON)
  elseif(NOT expected_state STREQUAL "" AND NOT EXISTS "${state}")
    string(APPEND report "state.json: expected one, the run left none\n")
    if(update AND NOT had_state)
      # Absent before and after: no state.after.json says so.
      file(REMOVE "${CASE}/state.after.json")
      list(APPEND updated state.after.json)
    else()
      set(lasting ON)
    endif()
  elseif(NOT expected_state STREQUAL "")
    file(SHA256 "${expected_state}" want)
    file(SHA256 "${state}" got)
    if(NOT want STREQUAL got)
      file(READ "${expected_state}" expected)
      get_filename_component(expected_name "${expected_state}" NAME)
      _orvale_diff("${expected_name}" "state.json" "${expected}" "${actual_state}")
      set(state_differs ON)
    endif()
  endif()
  if(state_differs AND update)
    file(WRITE "${CASE}/state.after.json" "${actual_state}")
    list(APPEND updated state.after.json)
  endif()
endif()

file(GLOB left LIST_DIRECTORIES true RELATIVE "${SCRATCH}" "${SCRATCH}/*")
list(REMOVE_ITEM left state.json)
if(left)
  string(APPEND report "left in the scratch folder besides state.json: ${left}\n")
  set(lasting ON)
endif()

if(NOT report STREQUAL "" AND (NOT update OR lasting))
  # The report verbatim on standard error, then the verdict.
  string(APPEND report "scratch folder kept: ${SCRATCH}\n")
  if(updated)
    list(JOIN updated ", " updated)
    string(APPEND report "orvale case updated: ${NAME}: ${updated}\n")
  endif()
  message("${report}orvale case failed: ${NAME}")
  return()
endif()
if(updated)
  list(JOIN updated ", " updated)
  message("${report}orvale case updated: ${NAME}: ${updated}")
endif()
file(REMOVE_RECURSE "${removed_on_pass}")

# The case runner's own test: runs OrvaleRunAdapterCase.cmake with the stand-in
# program fake-adapter on the case folders beside this file and compares the
# runner's whole report; then lets orvale_add_adapter_cases list cases in a
# small project and checks that a folder added afterwards is run by ctest
# without configuring again.
#   cmake -DKIT=<folder of the CMake files> -DWORK=<scratch folder> -P runner_test.cmake
cmake_minimum_required(VERSION 3.25)

set(here "${CMAKE_CURRENT_LIST_DIR}")
set(fake "${here}/fake-adapter")
set(runner "${KIT}/OrvaleRunAdapterCase.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")

# Runs one case and compares the exit status and the report (standard error
# up to CMake's own failure line, the scratch folder written <SCRATCH>).
function(check case strict want_status want_report)
  set(scratch "${WORK}/scratch/${case}")
  execute_process(COMMAND ${ARGN} "${CMAKE_COMMAND}" "-DCASE=${here}/cases/${case}" "-DPROGRAM=${fake}"
                          "-DSCRATCH=${scratch}" "-DSTRICT=${strict}" -P "${runner}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "CMake Error" cut)
  if(NOT cut EQUAL -1)
    string(SUBSTRING "${err}" 0 ${cut} err)
  endif()
  string(REPLACE "${scratch}" "<SCRATCH>" err "${err}")
  set(status_text "passed")
  if(NOT status EQUAL 0)
    set(status_text "failed")
  endif()
  if(NOT status_text STREQUAL want_status OR NOT err STREQUAL want_report OR NOT out STREQUAL "")
    string(APPEND failures "${case} (STRICT=${strict}): want ${want_status} with\n[${want_report}]\n"
           "got ${status_text} with\n[${err}]\nand standard output [${out}]\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

check(masks-time-stamps ON passed "")
check(arguments-and-environment ON passed "")
check(no-expectations OFF passed "")
check(state-file-created OFF passed "")
check(everything-differs OFF failed [=[
exit code: expected 0, got 3
stdout differs
--- expected
expected

--- got
said

---
stderr differs
--- expected

--- got
complained

---
state.json differs
--- expected
{}
--- got
{"b":2}
---
left in the scratch folder besides state.json: .tmp-state
scratch folder kept: <SCRATCH>
]=])
check(no-expectations ON failed [=[
exit code: expected 0, got 5
stdout differs
--- expected

--- got
said

---
state.json differs
--- expected
before
--- got
changed
---
scratch folder kept: <SCRATCH>
]=])
check(state-file-created ON failed [=[
state.json: expected no file, got one
scratch folder kept: <SCRATCH>
]=])

execute_process(COMMAND id -u OUTPUT_VARIABLE euid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setpriv_program setpriv)
set(skipped "orvale case skipped: running as nobody needs root\n")
if(euid STREQUAL "0" AND setpriv_program)
  # Run as nobody: the state file of mode 600 stays as it was.
  check(unprivileged OFF passed "")
  # The runner started without root skips the case.
  check(unprivileged OFF passed "${skipped}" "${setpriv_program}" --reuid=65534 --regid=65534 --clear-groups)
else()
  check(unprivileged OFF passed "${skipped}")
endif()

# Listing: a project of no language whose cases are copies of two above.
set(project "${WORK}/listing")
set(cases "${WORK}/listing-cases")
file(MAKE_DIRECTORY "${project}" "${cases}")
file(COPY "${here}/cases/masks-time-stamps" "${here}/cases/arguments-and-environment" DESTINATION "${cases}")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(listing NONE)
enable_testing()
include(\"${KIT}/OrvaleAdapterCases.cmake\")
orvale_add_adapter_cases(PROGRAM \"${fake}\" CASES \"${cases}\" STRICT)
")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build" RESULT_VARIABLE status
                OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the listing project does not configure:\n${err}")
endif()

function(run_ctest want_names)
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "Test +#[0-9]+: [^ ]+ [.]+ +[A-Za-z*]+" results "${out}")
  string(REGEX REPLACE "Test +#[0-9]+: ([^ ]+) [.]+ +" "\\1 " results "${results}")
  if(NOT status EQUAL 0 OR NOT results STREQUAL want_names)
    string(APPEND failures "ctest in the listing project: want [${want_names}], got [${results}] (status ${status})\n"
           "${out}${err}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

run_ctest("fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")
file(COPY "${here}/cases/no-expectations" DESTINATION "${cases}")
file(RENAME "${cases}/no-expectations" "${cases}/added-later")
file(WRITE "${cases}/added-later/exit" "5\n")
file(WRITE "${cases}/added-later/stdout" "said\n")
file(WRITE "${cases}/added-later/state.after.json" "changed")
run_ctest(
  "fake-adapter.added-later Passed;fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")

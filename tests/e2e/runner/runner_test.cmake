# The case runner's own test: runs OrvaleRunAdapterCase.cmake with the stand-in
# program fake-adapter on the case folders beside this file and compares the
# runner's whole report (with `diff` and with the runner's own diff); runs
# the unprivileged case from a folder only root can enter; lets the update
# mode write the expected files of copied cases and compares them whole; then
# lets orvale_add_adapter_cases list cases in a small project and checks that
# a folder added afterwards is run by ctest without configuring again, that
# ctest counts a differing case failed, and that the update mode through
# ctest makes it pass.
#   cmake -DKIT=<folder of the CMake files> -DWORK=<scratch folder> -P runner_test.cmake
cmake_minimum_required(VERSION 3.25)

set(here "${CMAKE_CURRENT_LIST_DIR}")
set(fake "${here}/fake-adapter")
set(runner "${KIT}/OrvaleRunAdapterCase.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")

# Runs the case folder `case` (a folder beside this file, or a path) and
# compares the runner's whole standard error, the scratch folder written
# <SCRATCH>, with `want`; the runner's status must be 0 and its standard
# output empty. `runner_options` holds further -D options; the arguments
# after `want` are a command the runner is started through.
set(runner_options "")
function(check case strict want)
  if(IS_ABSOLUTE "${case}")
    set(folder "${case}")
    get_filename_component(case "${case}" NAME)
  else()
    set(folder "${here}/cases/${case}")
  endif()
  if(NOT DEFINED scratch)
    set(scratch "${WORK}/scratch/${case}")
  endif()
  execute_process(COMMAND ${ARGN} "${CMAKE_COMMAND}" "-DCASE=${folder}" "-DPROGRAM=${fake}" "-DSCRATCH=${scratch}"
                          "-DSTRICT=${strict}" ${runner_options} -P "${runner}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "${scratch}" "<SCRATCH>" err "${err}")
  if(NOT status EQUAL 0 OR NOT err STREQUAL want OR NOT out STREQUAL "")
    string(APPEND failures "${case} (STRICT=${strict} ${runner_options} ${ARGN}): want\n[${want}]\n"
           "got status ${status} with\n[${err}]\nand standard output [${out}]\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

# Compares the files of a case folder, name and content, with `want`: a list
# of NAME=CONTENT.
function(check_files folder want)
  file(GLOB names RELATIVE "${folder}" "${folder}/*")
  list(SORT names)
  set(got "")
  foreach(name IN LISTS names)
    file(READ "${folder}/${name}" content)
    list(APPEND got "${name}=${content}")
  endforeach()
  if(NOT got STREQUAL want)
    string(APPEND failures "files of ${folder}: want\n[${want}]\ngot\n[${got}]\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

check(masks-time-stamps ON "")
check(arguments-and-environment ON "")
check(no-expectations OFF "")
check(state-file-created OFF "")

set(everything_differs [=[
exit code: expected 0, actual 3
--- expected stdout
+++ actual stdout
@@ -1 +1 @@
-expected
+said
--- expected stderr
+++ actual stderr
@@ -0,0 +1 @@
+complained
--- expected state.after.json
+++ actual state.json
@@ -1 +1 @@
-{}
\ No newline at end of file
+{"b":2}
\ No newline at end of file
left in the scratch folder besides state.json: .tmp-state
scratch folder kept: <SCRATCH>
orvale case failed: everything-differs
]=])
set(no_expectations [=[
exit code: expected 0, actual 5
--- expected stdout
+++ actual stdout
@@ -0,0 +1 @@
+said
--- expected state.json
+++ actual state.json
@@ -1 +1 @@
-before
\ No newline at end of file
+changed
\ No newline at end of file
scratch folder kept: <SCRATCH>
orvale case failed: no-expectations
]=])
set(state_file_created [=[
state.json: expected none, the run left one
scratch folder kept: <SCRATCH>
orvale case failed: state-file-created
]=])
set(middle_line [=[
--- expected stdout
+++ actual stdout
@@ -3,7 +3,7 @@
 three
 four
 five
-six
+SIX
 seven
 eight
 nine
scratch folder kept: <SCRATCH>
orvale case failed: middle-line-differs
]=])
# Two changes far apart: `diff -u` shows two hunks, the runner's own diff one
# from the first change to the last.
set(long_output_two_hunks [=[
--- expected stdout
+++ actual stdout
@@ -1,5 +1,5 @@
 one
-two
+two;2
 three
 four
 five
@@ -8,5 +8,5 @@
 eight
 nine
 ten
-eleven
+[eleven
 twelve
scratch folder kept: <SCRATCH>
orvale case failed: long-output-differs
]=])
set(long_output_one_hunk [=[
--- expected stdout
+++ actual stdout
@@ -1,12 +1,12 @@
 one
-two
-three
-four
-five
-six
-seven
-eight
-nine
-ten
-eleven
+two;2
+three
+four
+five
+six
+seven
+eight
+nine
+ten
+[eleven
 twelve
scratch folder kept: <SCRATCH>
orvale case failed: long-output-differs
]=])

# With `diff`, with the runner's own diff (no diff program, or one that
# cannot compare): the same report where the lines differ in one place.
check(everything-differs OFF "${everything_differs}")
check(no-expectations ON "${no_expectations}")
check(state-file-created ON "${state_file_created}")
check(middle-line-differs ON "${middle_line}")
check(long-output-differs ON "${long_output_two_hunks}")
foreach(diff_program "" /nonexistent/diff)
  set(runner_options "-DDIFF_PROGRAM=${diff_program}")
  check(everything-differs OFF "${everything_differs}")
  check(no-expectations ON "${no_expectations}")
  check(middle-line-differs ON "${middle_line}")
  check(long-output-differs ON "${long_output_one_hunk}")
endforeach()
set(runner_options "")

# With the document's schema, no diff shows a value of a writeOnly member:
# the first of a repeated key, a list's element, a string holding one, the
# program's own output; states that differ only there say so.
set(secret_differs [=[
--- expected stdout
+++ actual stdout
@@ -0,0 +1 @@
+said ***
--- expected state.after.json
+++ actual state.json
@@ -1 +1 @@
-{"token":"***","verdict":"pass"}
\ No newline at end of file
+{"token":"***","token":"***","verdict":"***","keys":["***"]}
\ No newline at end of file
scratch folder kept: <SCRATCH>
orvale case failed: secret-differs
]=])
set(secret_only_differs [=[
expected state.json and actual state.json differ only in secret values
scratch folder kept: <SCRATCH>
orvale case failed: secret-only-differs
]=])
foreach(diff_program "" /usr/bin/diff)
  set(runner_options "-DSCHEMA=${here}/secret.schema.json" "-DDIFF_PROGRAM=${diff_program}")
  check(secret-differs ON "${secret_differs}")
  check(secret-only-differs ON "${secret_only_differs}")
endforeach()
set(runner_options "")
# A test name given by the listing names the case.
set(runner_options "-DNAME=fake-adapter.state-file-created")
string(REPLACE "failed: state-file-created" "failed: fake-adapter.state-file-created" named "${state_file_created}")
check(state-file-created ON "${named}")
set(runner_options "")

execute_process(COMMAND id -u OUTPUT_VARIABLE euid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setpriv_program setpriv)
set(skipped "orvale case skipped: running as nobody needs root\n")
if(euid STREQUAL "0" AND setpriv_program)
  # Run as nobody: the state file of mode 600 stays as it was.
  check(unprivileged OFF "")
  # From a folder only root can enter, as a checkout in root's home or in a
  # `mktemp -d` folder: still run, from a copy in the temporary folder.
  set(private "${WORK}/private only root enters")
  file(MAKE_DIRECTORY "${private}")
  file(CHMOD "${private}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(COPY "${fake}" DESTINATION "${private}")
  set(fake "${private}/fake-adapter")
  set(scratch "${private}/scratch")
  check(unprivileged OFF "")
  # Skipped with the reason when the temporary folder is out of reach too.
  check(unprivileged OFF "orvale case skipped: running as nobody needs a folder nobody can reach (${private} is not)\n"
        "${CMAKE_COMMAND}" -E env "TMPDIR=${private}")
  unset(scratch)
  # The runner started without root skips the case; it runs from copies in a
  # folder nobody can reach, wherever the checkout lives.
  execute_process(COMMAND mktemp -d OUTPUT_VARIABLE reachable OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(CHMOD "${reachable}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  file(COPY "${runner}" "${KIT}/OrvaleCaseDiff.cmake" "${here}/fake-adapter" "${here}/cases/unprivileged" DESTINATION "${reachable}")
  set(fake "${reachable}/fake-adapter")
  set(runner "${reachable}/OrvaleRunAdapterCase.cmake")
  check("${reachable}/unprivileged" OFF "${skipped}" "${setpriv_program}" --reuid=65534 --regid=65534 --clear-groups)
  file(REMOVE_RECURSE "${reachable}")
  set(fake "${here}/fake-adapter")
  set(runner "${KIT}/OrvaleRunAdapterCase.cmake")
else()
  check(unprivileged OFF "${skipped}")
endif()

# The update mode on copies of the cases: what differs is written from the
# run, and the case passes then, unless a difference no case file can
# expect remains.
set(update "${CMAKE_COMMAND}" -E env ORVALE_UPDATE_CASES=1)
set(copies "${WORK}/update")
file(MAKE_DIRECTORY "${copies}")
foreach(case no-expectations state-file-created everything-differs)
  file(COPY "${here}/cases/${case}" DESTINATION "${copies}")
endforeach()
# A state file expected, none there before or after.
file(MAKE_DIRECTORY "${copies}/state-file-expected")
file(WRITE "${copies}/state-file-expected/args" "out=hi\n")
file(WRITE "${copies}/state-file-expected/stdout" "hi\n")
file(WRITE "${copies}/state-file-expected/state.after.json" "x")
# A state file removed by the run: no case file can expect that.
file(MAKE_DIRECTORY "${copies}/state-file-removed")
file(WRITE "${copies}/state-file-removed/args" "remove\n")
file(WRITE "${copies}/state-file-removed/state.json" "{}")

# Without STRICT an absent file is not checked, so not written either.
check("${copies}/no-expectations" OFF "" ${update})
check_files("${copies}/no-expectations" "args=out=said\nexit=5\nwrite=changed\nstate.json\n;state.json=before")
string(REPLACE "orvale case failed: no-expectations"
               "orvale case updated: no-expectations: exit, stdout, state.after.json" want "${no_expectations}")
string(REPLACE "scratch folder kept: <SCRATCH>\n" "" want "${want}")
check("${copies}/no-expectations" ON "${want}" ${update})
check_files("${copies}/no-expectations"
            "args=out=said\nexit=5\nwrite=changed\nstate.json\n;exit=5\n;state.after.json=changed;state.json=before;stdout=said\n")
check("${copies}/no-expectations" ON "")

check("${copies}/state-file-created" ON
      "state.json: expected none, the run left one\norvale case updated: state-file-created: state.after.json\n"
      ${update})
check_files("${copies}/state-file-created" "args=write=new\nstate.json\n;state.after.json=new")
check("${copies}/state-file-created" ON "")

check("${copies}/state-file-expected" ON
      "state.json: expected one, the run left none\norvale case updated: state-file-expected: state.after.json\n"
      ${update})
check_files("${copies}/state-file-expected" "args=out=hi\n;stdout=hi\n")
check("${copies}/state-file-expected" ON "")

string(REPLACE "orvale case failed:"
               "orvale case updated: everything-differs: exit, stdout, stderr, state.after.json\norvale case failed:"
               want "${everything_differs}")
check("${copies}/everything-differs" OFF "${want}" ${update})
check_files(
  "${copies}/everything-differs"
  "args=out=said\nerr=complained\nexit=3\nwrite={\"b\":2}\nleave=.tmp-state\nstate.json\n;exit=3\n;state.after.json={\"b\":2};state.json={};stderr=complained\n;stdout=said\n"
)
check("${copies}/everything-differs" OFF [=[
left in the scratch folder besides state.json: .tmp-state
scratch folder kept: <SCRATCH>
orvale case failed: everything-differs
]=])

set(removed [=[
state.json: expected one, the run left none
scratch folder kept: <SCRATCH>
orvale case failed: state-file-removed
]=])
check("${copies}/state-file-removed" ON "${removed}" ${update})
check_files("${copies}/state-file-removed" "args=remove\n;state.json={}")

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

# Runs ctest in the listing project (through the command in ARGN, if any)
# and compares the status (0 or not) and the tests' names and results.
function(run_ctest want_passed want_names)
  execute_process(COMMAND ${ARGN} "${CMAKE_CTEST_COMMAND}" --test-dir "${project}/build" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "Test +#[0-9]+: [^ ]+ [.]+ *[*]*[A-Za-z]+" results "${out}")
  string(REGEX REPLACE "Test +#[0-9]+: ([^ ]+) [.]+ *[*]*" "\\1 " results "${results}")
  set(passed OFF)
  if(status EQUAL 0)
    set(passed ON)
  endif()
  if(NOT passed STREQUAL want_passed OR NOT results STREQUAL want_names)
    string(APPEND failures "ctest in the listing project: want [${want_names}] (passed: ${want_passed}), "
           "got [${results}] (status ${status})\n${out}${err}\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

run_ctest(ON "fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")
file(COPY "${here}/cases/no-expectations" DESTINATION "${cases}")
file(RENAME "${cases}/no-expectations" "${cases}/added-later")
file(WRITE "${cases}/added-later/exit" "5\n")
file(WRITE "${cases}/added-later/stdout" "said\n")
file(WRITE "${cases}/added-later/state.after.json" "changed")
run_ctest(
  ON "fake-adapter.added-later Passed;fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")
# A case that differs fails, though the runner's status is 0; the update mode
# through ctest writes its files and it passes from then on.
file(WRITE "${cases}/added-later/stdout" "not said\n")
run_ctest(
  OFF "fake-adapter.added-later Failed;fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")
run_ctest(
  ON "fake-adapter.added-later Passed;fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed"
  ${update})
check_files("${cases}/added-later" "args=out=said\nexit=5\nwrite=changed\nstate.json\n;exit=5\n;state.after.json=changed;state.json=before;stdout=said\n")
run_ctest(
  ON "fake-adapter.added-later Passed;fake-adapter.arguments-and-environment Passed;fake-adapter.masks-time-stamps Passed")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")

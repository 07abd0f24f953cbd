# orvale_add_adapter_cases: one CTest test per case folder of an adapter
# program; orvale_add_case_folder_tests (below): the same folders run in
# process by a GoogleTest program. Available after find_package(orvale), or
# include(OrvaleAdapterCases), also in a project that takes the runtime in
# with add_subdirectory or FetchContent.
#
#   orvale_add_adapter_cases(PROGRAM <target or path> CASES <folder>
#                            [NAME_PREFIX <text>] [SCHEMA <file>] [STRICT])
#
# PROGRAM is the adapter: a target of this project or the path of a program.
# SCHEMA is its document's JSON Schema (default: the one
# orvale_add_adapter_schema makes for the target): a failing case's report
# shows "***" for each value of a member it marks "writeOnly" (json::secret).
# CASES holds one folder per case (relative paths start at the current source
# folder); each test is named NAME_PREFIX followed by the folder's name
# (default prefix: the program's file name and a dot). A case folder holds:
#   args              the arguments after the program name, one per line
#   state.json        the state file before the run (absent: no file)
#   exit              the expected exit code
#   stdout, stderr    the expected output, whole
#   state.after.json  the expected state file after the run, byte for byte
#   mode              octal permission bits given to state.json first
#   user              a user to run as (e.g. "nobody"); the case needs root and
#                     setpriv and is reported as skipped without them
#   env               extra environment entries, NAME=VALUE per line
# An absent expectation file is not checked. With STRICT an absent file
# stands for its default instead: exit code 0, nothing on standard output or
# standard error, the state file unchanged (or still absent).
#
# Each run happens in a fresh scratch folder under the build folder holding
# only the state file, as "state.json" (mode 0644 unless `mode` says
# otherwise), with the program's file name as argv[0], standard input empty
# and an environment of TZ=UTC0, PATH and the case's entries. A case with a
# `user` runs in a fresh folder under the temporary folder (TMPDIR, or /tmp)
# instead, beside a copy of the program, as the user may not reach the build
# folder (a program that loads libraries from the build folder cannot run
# from there); it is reported as skipped when the user cannot reach that
# folder either. Time stamps of console and JSON log lines in the output are
# replaced by <TIME> before comparing ("2024-03-05 14:07:09.1234 UTC" and
# "2024-03-05T14:07:09Z" alike), so expected output files write <TIME> where
# a time stamp stands. Afterwards the folder may hold nothing but state.json.
#
# A failing case prints a unified diff of each output that differs and the
# line "orvale case failed: TEST NAME", and keeps its scratch folder. Run
# with ORVALE_UPDATE_CASES=1 in the environment, a failing case writes its
# expected files from the run instead and passes (see
# OrvaleRunAdapterCase.cmake); review them with `git diff`.
#
# The case folders are listed each time ctest starts: a new folder runs
# without configuring or building anything again.
include_guard(GLOBAL)

# Has ctest run LIST_CODE (which adds tests) each time it starts, from the
# file BASE.cmake of this folder's build (per configuration where the
# generator has several).
function(_orvale_list_when_ctest_starts base list_code)
  get_property(multi GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi)
    file(GENERATE OUTPUT "${base}-$<CONFIG>.cmake" CONTENT "${list_code}")
    file(WRITE "${base}.cmake" "include(\"${base}-\${CTEST_CONFIGURATION_TYPE}.cmake\" OPTIONAL)\n")
  else()
    file(GENERATE OUTPUT "${base}.cmake" CONTENT "${list_code}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}.cmake")
endfunction()

function(orvale_add_adapter_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "STRICT" "PROGRAM;CASES;NAME_PREFIX;SCHEMA" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvale_add_adapter_cases: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_PROGRAM OR NOT arg_CASES)
    message(FATAL_ERROR "orvale_add_adapter_cases: PROGRAM and CASES are required")
  endif()

  set(schema "")
  if(arg_SCHEMA)
    get_filename_component(schema "${arg_SCHEMA}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  elseif(TARGET ${arg_PROGRAM})
    set(schema "$<TARGET_PROPERTY:${arg_PROGRAM},ORVALE_SCHEMA_FILE>")
  endif()
  if(TARGET ${arg_PROGRAM})
    set(program "$<TARGET_FILE:${arg_PROGRAM}>")
    get_target_property(name ${arg_PROGRAM} OUTPUT_NAME)
    if(NOT name)
      set(name ${arg_PROGRAM})
    endif()
  else()
    get_filename_component(program "${arg_PROGRAM}" ABSOLUTE)
    get_filename_component(name "${program}" NAME)
  endif()
  if(NOT DEFINED arg_NAME_PREFIX)
    set(arg_NAME_PREFIX "${name}.")
  endif()
  get_filename_component(cases "${arg_CASES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${cases}")
    message(FATAL_ERROR "orvale_add_adapter_cases: no folder ${cases}")
  endif()
  string(MAKE_C_IDENTIFIER "${arg_NAME_PREFIX}${cases}" id)
  string(MD5 id "${id}")
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/orvale-cases/${arg_NAME_PREFIX}")
  set(runner "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/OrvaleRunAdapterCase.cmake")
  set(strict OFF)
  if(arg_STRICT)
    set(strict ON)
  endif()
  set(prefix "${arg_NAME_PREFIX}")

  # The list of tests is made by ctest itself from this file, each time it
  # starts; the program's path is filled in when the build system is made.
  string(CONFIGURE [==[
file(GLOB _orvale_case_dirs LIST_DIRECTORIES true "@cases@/*")
list(SORT _orvale_case_dirs)
foreach(_orvale_case_dir IN LISTS _orvale_case_dirs)
  if(IS_DIRECTORY "${_orvale_case_dir}")
    get_filename_component(_orvale_case "${_orvale_case_dir}" NAME)
    add_test("@prefix@${_orvale_case}" "@CMAKE_COMMAND@" "-DCASE=${_orvale_case_dir}" "-DPROGRAM=@program@"
             "-DSCRATCH=@scratch@${_orvale_case}" "-DNAME=@prefix@${_orvale_case}" "-DSTRICT=@strict@"
             "-DSCHEMA=@schema@" -P "@runner@")
    set_tests_properties("@prefix@${_orvale_case}" PROPERTIES SKIP_REGULAR_EXPRESSION "orvale case skipped: "
                         FAIL_REGULAR_EXPRESSION "orvale case failed: ")
  endif()
endforeach()
]==] list_code @ONLY)

  _orvale_list_when_ctest_starts("${CMAKE_CURRENT_BINARY_DIR}/orvale-cases-${id}" "${list_code}")
endfunction()

# orvale_add_case_folder_tests: one CTest test per case folder run in process
# by a GoogleTest program that registers them with
# orvale::sdk::registerCaseFolders (orvale/sdk/case_folders.h).
#
#   orvale_add_case_folder_tests(TARGET <test program target> CASES <folder>
#                                [SUITE <name>] [NAME_PREFIX <text>])
#
# CASES is the folder the program registers (relative paths start at the
# current source folder); SUITE the suite name it registers them under
# (default CaseFolders). Each test runs the program with
# --gtest_filter=SUITE.FOLDER (characters other than letters and digits as
# "_", as the program names them) and is named NAME_PREFIX followed by that
# test name (default prefix: SUITE and a dot, so the tests are named as
# GoogleTest names them). A case the program skips, as needing a real
# process, is reported skipped. Like orvale_add_adapter_cases, the folders
# are listed each time ctest starts, and the program reads them when it
# runs: a new folder runs without configuring or building anything again.
# Discover the program's other tests with
# gtest_discover_tests(<target> TEST_FILTER "-SUITE.*"), which lists them
# when the program is built, so that the case folders are not listed twice.
function(orvale_add_case_folder_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;CASES;SUITE;NAME_PREFIX" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvale_add_case_folder_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET OR NOT arg_CASES)
    message(FATAL_ERROR "orvale_add_case_folder_tests: TARGET and CASES are required")
  endif()
  if(NOT TARGET ${arg_TARGET})
    message(FATAL_ERROR "orvale_add_case_folder_tests: ${arg_TARGET} is not a target")
  endif()
  if(NOT arg_SUITE)
    set(arg_SUITE CaseFolders)
  endif()
  if(NOT DEFINED arg_NAME_PREFIX)
    set(arg_NAME_PREFIX "${arg_SUITE}.")
  endif()
  get_filename_component(cases "${arg_CASES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${cases}")
    message(FATAL_ERROR "orvale_add_case_folder_tests: no folder ${cases}")
  endif()
  set(program "$<TARGET_FILE:${arg_TARGET}>")
  set(suite "${arg_SUITE}")
  set(prefix "${arg_NAME_PREFIX}")
  string(MAKE_C_IDENTIFIER "${arg_TARGET}.${prefix}${cases}" id)
  string(MD5 id "${id}")

  # As for the program's cases: ctest lists the folders from this file each
  # time it starts. A test passes only when GoogleTest ran its one test and
  # it passed, so a folder the program did not register fails.
  string(CONFIGURE [==[
file(GLOB _orvale_case_dirs LIST_DIRECTORIES true "@cases@/*")
list(SORT _orvale_case_dirs)
foreach(_orvale_case_dir IN LISTS _orvale_case_dirs)
  if(IS_DIRECTORY "${_orvale_case_dir}")
    get_filename_component(_orvale_case "${_orvale_case_dir}" NAME)
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" _orvale_case "${_orvale_case}")
    add_test("@prefix@${_orvale_case}" "@program@" "--gtest_filter=@suite@.${_orvale_case}")
    set_tests_properties("@prefix@${_orvale_case}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test"
                         PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test\\.")
  endif()
endforeach()
]==] list_code @ONLY)

  _orvale_list_when_ctest_starts("${CMAKE_CURRENT_BINARY_DIR}/orvale-case-folders-${id}" "${list_code}")
endfunction()

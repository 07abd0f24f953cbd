# Compiles SOURCE (syntax and templates only) with COMPILER and the runtime's
# headers under INCLUDE, and passes when the build stops and its first error
# ends with the text the source's opening comment gives ("// stops with:
# TEXT", its lines joined by spaces): the message of the static assertion an
# author meets.
file(READ "${SOURCE}" text)
string(REGEX MATCH "^// stops with: [^\n]*(\n// [^\n]*)*" head "${text}")
if(head STREQUAL "")
  message(FATAL_ERROR "${SOURCE}: the first line does not say what the build stops with")
endif()
string(REGEX REPLACE "^// stops with: " "" expected "${head}")
string(REPLACE "\n// " " " expected "${expected}")
execute_process(COMMAND "${COMPILER}" -std=c++23 -fsyntax-only "-I${INCLUDE}" "${SOURCE}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(code EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled; it should stop with: ${expected}")
endif()
string(REGEX MATCH "[^\n]*error: [^\n]*" firstError "${out}${err}")
string(LENGTH "${expected}" wantLength)
string(LENGTH "${firstError}" gotLength)
set(tail "")
if(gotLength GREATER_EQUAL wantLength)
  math(EXPR from "${gotLength} - ${wantLength}")
  string(SUBSTRING "${firstError}" ${from} -1 tail)
endif()
if(NOT tail STREQUAL expected)
  message(FATAL_ERROR "first error:\n${firstError}\nexpected it to end with:\n${expected}\nwhole output:\n${out}${err}")
endif()
message(STATUS "stops with: ${expected}")

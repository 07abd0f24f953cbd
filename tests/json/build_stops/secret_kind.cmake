# Compiles secret_kind.cpp with each member kind and checks that the build
# goes through for the kinds json::secret marks and stops, at the field's
# declaration and naming what json::secret marks, for the others.
#   cmake -DCXX=<compiler> -DINCLUDE=<include folder> -DSOURCE=<secret_kind.cpp> -P secret_kind.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(STRINGS "${SOURCE}" lines)
list(FIND lines "  static constexpr auto fields = std::tuple{orvale::json::field(\"token\", &Registry::Token, orvale::json::secret)};" at)
math(EXPR declaration "${at} + 1")
set(marks "secret_marks_a_text_or_a_list_map_or_optional_value_of_texts")

# KIND, then whether it compiles.
foreach(entry "std::string|ON" "std::optional<std::string>|ON" "std::vector<std::string>|ON"
              "std::map<std::string,std::string>|ON" "long|OFF" "double|OFF" "std::vector<int>|OFF"
              "std::map<std::string,long>|OFF" "std::optional<std::vector<std::string>>|OFF")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 kind)
  list(GET entry 1 compiles)
  execute_process(COMMAND "${CXX}" -std=c++23 -fsyntax-only "-DKIND=${kind}" "-I${INCLUDE}" "${SOURCE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(APPEND out "${err}")
  if(compiles)
    if(NOT status EQUAL 0)
      string(APPEND failures "${kind}: does not compile:\n${out}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "${kind}: compiles\n")
  elseif(NOT out MATCHES "secret_kind\\.cpp:${declaration}:" OR NOT out MATCHES "${marks}")
    string(APPEND failures "${kind}: stops elsewhere or without naming what json::secret marks:\n${out}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

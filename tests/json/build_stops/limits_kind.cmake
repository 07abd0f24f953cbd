# Compiles limits_kind.cpp with each member kind and limits and checks that
# the build goes through where the kind can have them and stops, at the
# field's declaration and naming what went wrong, where it cannot.
#   cmake -DCXX=<compiler> -DINCLUDE=<include folder> -DSOURCE=<limits_kind.cpp> -P limits_kind.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")
file(STRINGS "${SOURCE}" lines)
list(FIND lines "  static constexpr auto fields = std::tuple{json::field(\"value\", &Artifact::Value, json::none, {}, LIMITS)};" at)
math(EXPR declaration "${at} + 1")
set(names "limitsThatTheMembersKindCannotHave")

# KIND, LIMITS, then whether it compiles.
foreach(entry "std::string|{.maxLength=3}|ON" "std::optional<std::string>|{.pattern=\"^a$\"}|ON"
              "std::int64_t|{.minimum=1}|ON" "std::optional<double>|{.exclusiveMaximum=1}|ON"
              "std::vector<std::string>|{.minItems=1}|ON" "std::map<std::string,std::string>|{.maxProperties=4}|ON"
              "std::string|{.minItems=1}|OFF" "std::int64_t|{.pattern=\"^a$\"}|OFF" "double|{.minLength=1}|OFF"
              "std::string|{.minimum=1}|OFF" "std::vector<std::string>|{.maxProperties=4}|OFF"
              "std::map<std::string,std::string>|{.uniqueItems=true}|OFF" "bool|{.maximum=1}|OFF")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 kind)
  list(GET entry 1 limits)
  list(GET entry 2 compiles)
  execute_process(COMMAND "${CXX}" -std=c++23 -fsyntax-only "-DKIND=${kind}" "-DLIMITS=${limits}" "-I${INCLUDE}"
                          "${SOURCE}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(APPEND out "${err}")
  if(compiles)
    if(NOT status EQUAL 0)
      string(APPEND failures "${kind} ${limits}: does not compile:\n${out}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "${kind} ${limits}: compiles\n")
  elseif(NOT out MATCHES "limits_kind\\.cpp:${declaration}:" OR NOT out MATCHES "${names}")
    string(APPEND failures "${kind} ${limits}: stops elsewhere or without naming the fault:\n${out}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()

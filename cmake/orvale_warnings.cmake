# orvale_warnings: the warning set every target of the project compiles with.
# A detail of this build: targets link it through $<BUILD_INTERFACE:...>, so
# it is neither exported nor installed, and a consumer of the package never
# inherits it. Warnings are errors only when ORVALE_WERROR is on (the dev,
# sanitizer, clang and release presets and CI turn it on; a plain build leaves
# it off, so a newer compiler's new warning does not break a user's build).
option(ORVALE_WERROR "Treat warnings as errors" OFF)
add_library(orvale_warnings INTERFACE)
add_library(orvale::warnings ALIAS orvale_warnings)
target_compile_options(orvale_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${ORVALE_WERROR}>:-Werror>)

# orvale_module(NAME SOURCES... [LINKS targets...] [PRIVATE_LINKS targets...]):
# one static library per module, with the orvale::NAME alias and the public
# include folder.
function(orvale_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(orvale_${name} STATIC ${M_SOURCES})
  add_library(orvale::${name} ALIAS orvale_${name})
  set_target_properties(orvale_${name} PROPERTIES EXPORT_NAME ${name} POSITION_INDEPENDENT_CODE ON)
  target_include_directories(orvale_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(orvale_${name} PUBLIC cxx_std_23)
  target_link_libraries(orvale_${name} PUBLIC ${M_LINKS} PRIVATE $<BUILD_INTERFACE:orvale::warnings> ${M_PRIVATE_LINKS})
endfunction()

add_library(orvale_base INTERFACE)
add_library(orvale::base ALIAS orvale_base)
set_target_properties(orvale_base PROPERTIES EXPORT_NAME base)
target_include_directories(orvale_base INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(orvale_base INTERFACE cxx_std_23)

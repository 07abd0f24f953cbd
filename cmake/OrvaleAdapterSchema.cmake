# orvale_add_adapter_schema: writes the JSON Schema of an adapter's document
# at build time and installs it beside the adapter. Available after
# find_package(orvale), or include(OrvaleAdapterSchema).
#
#   orvale_add_adapter_schema(TARGET <adapter target> RECORD <C++ type>
#                             HEADER <header declaring it>
#                             [LIBRARIES <what the header needs>...]
#                             [DESTINATION <folder>] [COMPONENT <component>]
#                             [NO_INSTALL])
#
# Builds a small program that includes HEADER and writes
# orvale::json::schema<RECORD>() (orvale/json/schema.h), runs it when the
# build makes <adapter>.schema.json in the current build folder (<adapter>:
# TARGET's output name), and installs that file into DESTINATION (default
# <datadir>/orvale/schemas, share/orvale/schemas under the prefix), in
# COMPONENT when given (with NO_INSTALL, it only makes it). HEADER is relative to the current source folder.
# LIBRARIES default to what TARGET links. The file's path is TARGET's
# property ORVALE_SCHEMA_FILE; the target <TARGET>.schema makes it and is
# part of the default build.
include_guard(GLOBAL)
include(GNUInstallDirs)

function(orvale_add_adapter_schema)
  cmake_parse_arguments(PARSE_ARGV 0 arg "NO_INSTALL" "TARGET;RECORD;HEADER;DESTINATION;COMPONENT" "LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvale_add_adapter_schema: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET OR NOT arg_RECORD OR NOT arg_HEADER)
    message(FATAL_ERROR "orvale_add_adapter_schema: TARGET, RECORD and HEADER are required")
  endif()
  if(NOT TARGET ${arg_TARGET})
    message(FATAL_ERROR "orvale_add_adapter_schema: no target ${arg_TARGET}")
  endif()
  get_filename_component(header "${arg_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${header}")
    message(FATAL_ERROR "orvale_add_adapter_schema: no header ${header}")
  endif()
  get_target_property(name ${arg_TARGET} OUTPUT_NAME)
  if(NOT name)
    set(name ${arg_TARGET})
  endif()
  if(NOT DEFINED arg_LIBRARIES)
    set(arg_LIBRARIES "$<TARGET_PROPERTY:${arg_TARGET},LINK_LIBRARIES>")
  endif()
  if(NOT arg_DESTINATION)
    # GNUInstallDirs' folders, here in the caller's scope: the module may
    # have been included in another directory's (a subproject's).
    include(GNUInstallDirs)
    set(arg_DESTINATION "${CMAKE_INSTALL_DATADIR}/orvale/schemas")
  endif()

  set(writer ${arg_TARGET}.schema-writer)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${writer}.cpp")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.schema.json")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT [==[
// Made by orvale_add_adapter_schema: writes the JSON Schema of @arg_RECORD@
// into the file named by its argument.
#include "@header@"

#include <cstdio>
#include <string>

#include "orvale/json/schema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: @writer@ FILE\n", stderr);
    return 2;
  }
  const std::string text = orvale::json::schema<@arg_RECORD@>();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
]==])
  add_executable(${writer} "${source}")
  target_link_libraries(${writer} PRIVATE ${arg_LIBRARIES} orvale::json)
  target_compile_features(${writer} PRIVATE cxx_std_23)
  add_custom_command(OUTPUT "${output}"
                     COMMAND ${writer} "${output}"
                     DEPENDS ${writer}
                     COMMENT "Writing ${name}.schema.json"
                     VERBATIM)
  add_custom_target(${arg_TARGET}.schema ALL DEPENDS "${output}")
  set_target_properties(${arg_TARGET} PROPERTIES ORVALE_SCHEMA_FILE "${output}")
  if(arg_NO_INSTALL)
    return()
  elseif(arg_COMPONENT)
    install(FILES "${output}" DESTINATION "${arg_DESTINATION}" COMPONENT ${arg_COMPONENT})
  else()
    install(FILES "${output}" DESTINATION "${arg_DESTINATION}")
  endif()
endfunction()

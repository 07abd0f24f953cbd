# The pkg-config file, the schema helper's module and the Debian packages
# (these last only when this is the top-level project).
#
# `cpack` in a build folder makes two packages from the install rules:
#   kestrune-scan-mode  the adapter: its binary, man page and document schema
#                       (component adapter; not with ORVALE_BUILD_ADAPTER off)
#   liborvale-dev       the runtime for building adapters: headers, static
#                       libraries, the CMake package and orvale.pc (component dev)
# Both install under /usr. Configure with ORVALE_STATIC=ON for an adapter
# package that needs no shared library beyond the kernel's interface.

# Static libraries are named in link order: a library before those it uses,
# the module list reversed.
set(ORVALE_PC_LIBS ${ORVALE_MODULES})
list(REVERSE ORVALE_PC_LIBS)
list(TRANSFORM ORVALE_PC_LIBS PREPEND -lorvale_)
list(APPEND ORVALE_PC_LIBS -pthread)
list(JOIN ORVALE_PC_LIBS " " ORVALE_PC_LIBS)
set(ORVALE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# From the .pc file's folder back to the prefix: "../.." for lib/pkgconfig.
file(RELATIVE_PATH ORVALE_PC_TO_PREFIX /prefix/${ORVALE_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" ORVALE_PC_TO_PREFIX "${ORVALE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvale.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvale.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvale.pc DESTINATION ${ORVALE_PC_DIR} COMPONENT dev)

# orvale_add_adapter_schema, brought by the CMake package beside
# orvale_add_adapter_cases.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/OrvaleAdapterSchema.cmake DESTINATION ${ORVALE_CMAKE_DIR})

# The packages are this project's own: a project that takes it in with
# add_subdirectory or FetchContent gets no CPack settings or targets from it.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orvale")
set(CPACK_PACKAGE_CONTACT "orvale developers <orvale@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(ORVALE_BUILD_ADAPTER)
  set(CPACK_COMPONENTS_ALL adapter dev)
else()
  set(CPACK_COMPONENTS_ALL dev)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)

set(CPACK_DEBIAN_ADAPTER_PACKAGE_NAME kestrune-scan-mode)
set(CPACK_DEBIAN_ADAPTER_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_ADAPTER_DESCRIPTION "Default Kestrune Scan Mode adapter
 Sets the Kestrune scanner's full-scan switch to the opposite of whether the
 environment's scan is a pull, in the orchestrator's JSON state file.")
# A dynamically linked adapter needs the C and C++ run-time libraries; the
# package lists what dpkg-shlibdeps finds in the binary.
set(CPACK_DEBIAN_ADAPTER_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liborvale-dev)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Runtime for orchestrator adapters (development files)
 Headers, static libraries, the CMake package (find_package(orvale)) and the
 pkg-config file (orvale) for building adapters in C++23.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev, libre2-dev")

include(CPack)

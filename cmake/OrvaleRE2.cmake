# The linear-time pattern engine that matches the patterns records declare
# (Debian's libre2-dev), as the imported target orvale::re2: its static
# library where there is one, so that a program whose records declare no
# pattern carries none of it and needs no shared library of it at run time.
# Sets ORVALE_RE2_FOUND.
if(TARGET orvale::re2)
  set(ORVALE_RE2_FOUND TRUE)
  return()
endif()
find_path(ORVALE_RE2_INCLUDE_DIR re2/re2.h)
find_library(ORVALE_RE2_LIBRARY NAMES libre2.a re2)
mark_as_advanced(ORVALE_RE2_INCLUDE_DIR ORVALE_RE2_LIBRARY)
if(ORVALE_RE2_INCLUDE_DIR AND ORVALE_RE2_LIBRARY)
  set(ORVALE_RE2_FOUND TRUE)
  if(NOT TARGET Threads::Threads)
    find_package(Threads REQUIRED)
  endif()
  add_library(orvale::re2 UNKNOWN IMPORTED)
  set_target_properties(orvale::re2 PROPERTIES
    IMPORTED_LOCATION "${ORVALE_RE2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVALE_RE2_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Threads::Threads)
else()
  set(ORVALE_RE2_FOUND FALSE)
endif()

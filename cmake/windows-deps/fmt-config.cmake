# fmt, staged for mingw: Debian's headers and a static library of its compiled part.
get_filename_component(_fmt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt STATIC IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    IMPORTED_LOCATION "${_fmt_prefix}/lib/libfmt.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_fmt_prefix}/include")
endif()
set(fmt_FOUND TRUE)

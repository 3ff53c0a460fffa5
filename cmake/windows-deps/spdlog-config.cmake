# spdlog, staged for mingw: Debian's headers and a static library of its
# compiled part, on the staged fmt.
include(CMakeFindDependencyMacro)
find_dependency(fmt)
find_dependency(Threads)
get_filename_component(_spdlog_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog STATIC IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES
    IMPORTED_LOCATION "${_spdlog_prefix}/lib/libspdlog.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_spdlog_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_COMPILED_LIB;SPDLOG_FMT_EXTERNAL"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;fmt::fmt")
endif()
set(spdlog_FOUND TRUE)

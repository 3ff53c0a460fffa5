# Cross-compiles for Windows x86-64 with Debian's mingw-w64 g++ (posix
# threads), and runs the resulting programs under wine.
#
# QEL_WIN_DEPS is the prefix holding the dependencies staged for mingw (see
# scripts/build-windows.sh); it defaults to <build>/deps. QEL_WINEPREFIX is the
# wine prefix the programs run in; it defaults to <build>/wine, so that a test
# run never touches the user's own prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_qel_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_qel_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qel_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_qel_triplet}-windres)
set(PKG_CONFIG_EXECUTABLE /usr/bin/${_qel_triplet}-pkg-config CACHE FILEPATH "pkg-config for mingw")

if(NOT QEL_WIN_DEPS)
  set(QEL_WIN_DEPS "${CMAKE_BINARY_DIR}/deps")
endif()
if(NOT QEL_WINEPREFIX)
  set(QEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEL_WIN_DEPS QEL_WINEPREFIX)

# Headers and libraries come from mingw's own tree and the staging prefix
# only: the build machine's /usr/include would break the build.
set(CMAKE_FIND_ROOT_PATH /usr/${_qel_triplet} "${QEL_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QEL_WIN_DEPS}/lib/pkgconfig:/usr/${_qel_triplet}/lib/pkgconfig")

# Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# Static: the programs import system DLLs only (no libstdc++-6.dll to ship).
# mingw's g++ 12 defines std::type_info::operator== twice, inline in the
# C++23 headers and out of line in the static libstdc++: a program that
# compares type_info objects (Asio's executors do) fails to link on the
# "multiple definition" of one and the same function without the second flag.
# The Linux build still catches true duplicates.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# ctest and gtest_discover_tests run the .exe files through this.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env;WINEDEBUG=-all;WINEPREFIX=${QEL_WINEPREFIX};/usr/bin/wine)

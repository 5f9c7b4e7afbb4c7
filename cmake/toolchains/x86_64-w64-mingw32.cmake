# Cross build of the Windows DLL with Debian's MinGW-w64 compilers (package g++-mingw-w64-x86-64).
# The posix thread model gives the tests std::mutex; the GCC runtimes, winpthread included, are
# linked in statically, so revad_adi.dll depends on system DLLs only. Programs built here run
# through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(REVAD_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(REVAD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REVAD_WINE})
endif()

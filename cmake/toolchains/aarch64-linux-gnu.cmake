# Cross build for 64-bit ARM (char is unsigned) with Debian's aarch64-linux-gnu compilers (package g++-aarch64-linux-gnu).
# Programs built here run through qemu-user, so ctest and test discovery work on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(REVAD_QEMU qemu-aarch64)
if(REVAD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REVAD_QEMU} -L /usr/aarch64-linux-gnu)
endif()

# Cross build for 32-bit ARM, hard float (char is unsigned) with Debian's arm-linux-gnueabihf compilers (package g++-arm-linux-gnueabihf).
# Programs built here run through qemu-user, so ctest and test discovery work on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(REVAD_QEMU qemu-arm)
if(REVAD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REVAD_QEMU} -L /usr/arm-linux-gnueabihf)
endif()

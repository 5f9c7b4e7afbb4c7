# Cross build for IBM Z (big-endian) with Debian's s390x-linux-gnu compilers (package g++-s390x-linux-gnu).
# Programs built here run through qemu-user, so ctest and test discovery work on an x86-64 host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(REVAD_QEMU qemu-s390x)
if(REVAD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${REVAD_QEMU} -L /usr/s390x-linux-gnu)
endif()

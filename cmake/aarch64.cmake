# Cross-building for 64-bit ARM (a Raspberry Pi and most arm64 boards) on a
# Debian machine with g++-aarch64-linux-gnu and the arm64 development
# packages installed beside the native ones (multiarch):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake
# Programs built here run on this machine under qemu-aarch64, which CTest
# puts in front of each test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and CMake packages of arm64 only; the build's own
# programs (cmake, pkg-config) from this machine.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(ZT_QEMU_AARCH64 qemu-aarch64)
if(ZT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZT_QEMU_AARCH64})
endif()

# The test programs are linked statically, so that qemu-aarch64 runs them
# without a prefix of arm64 libraries; the door and the tools are static PIE
# programs already.
set(ZT_STATIC_TESTS ON CACHE BOOL "Link the test programs statically")

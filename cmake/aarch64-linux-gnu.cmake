# Cross build for ARM64 Linux with Debian's cross compilers (g++-aarch64-linux-gnu), the
# target's libraries from /usr/aarch64-linux-gnu. The tests run under qemu-user
# (Debian's qemu-user): test binaries through CMAKE_CROSSCOMPILING_EMULATOR, and the
# program that the end-to-end tests start through the same emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib from Debian's multiarch package zlib1g-dev:arm64, outside the cross root; linked
# in, so that the emulator needs no library path for it. Its two headers are copied apart:
# /usr/include as a whole holds the build machine's own system headers.
file(COPY /usr/include/zlib.h /usr/include/zconf.h DESTINATION ${CMAKE_BINARY_DIR}/zlib-include)
set(ZLIB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/zlib-include CACHE PATH "")
set(ZLIB_LIBRARY /usr/lib/aarch64-linux-gnu/libz.a CACHE FILEPATH "")

# libmd (MD5) from Debian's multiarch package libmd-dev:arm64, linked in the same way, its
# one header copied apart.
file(COPY /usr/include/md5.h DESTINATION ${CMAKE_BINARY_DIR}/md5-include)
set(VELDOR_MD5_INCLUDE_DIR ${CMAKE_BINARY_DIR}/md5-include CACHE PATH "")
set(VELDOR_MD_LIBRARY /usr/lib/aarch64-linux-gnu/libmd.a CACHE FILEPATH "")

# The cross libraries come first: with an arm64 package installed (zlib1g-dev:arm64 brings
# Debian's arm64 C library along), the system's library cache would give the emulated
# programs that C library beside the cross loader, and a fork would then hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
# qemu-user sets LD_PRELOAD for the program alone: the shells and the emulator on the way
# to it are programs of the build machine.
set(VELDOR_PRELOAD_SETTING "QEMU_SET_ENV=LD_PRELOAD=")

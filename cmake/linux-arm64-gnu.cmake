# Linux arm64 with glibc, cross-built by Debian's g++-aarch64-linux-gnu
# against the arm64 multiarch -dev packages (or the sysroot, see
# sysroot.cmake). Programs it builds run here under qemu-user-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(VMP_TRIPLE aarch64-linux-gnu)
# Test programs run under the emulator on the machine's own arm64 C library
# (libc6:arm64, multiarch). They carry their C++ runtime: with the cross
# compiler's shared copy (/usr/aarch64-linux-gnu) a program that starts a
# thread hangs under this emulator.
find_program(VMP_QEMU qemu-aarch64-static)
if(VMP_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VMP_QEMU})
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

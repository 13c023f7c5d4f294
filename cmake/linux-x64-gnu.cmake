# Linux x86-64 with glibc, built by this machine's g++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(VMP_TRIPLE x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/sysroot.cmake)

# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread needs).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/win32-x64.cmake ...
#
# scripts/windows.sh setup installs the compiler and builds the target's
# libraries into build-win/prefix (or VMP_TARGET_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VMP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VMP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VMP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VMP_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${VMP_MINGW_TRIPLE}-dlltool)

# Target libraries come from the MinGW sysroot and from the prefix
# scripts/windows.sh builds into; nothing of the host's.
if(DEFINED ENV{VMP_TARGET_PREFIX})
  set(VMP_TARGET_PREFIX $ENV{VMP_TARGET_PREFIX})
else()
  get_filename_component(VMP_TARGET_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build-win/prefix ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VMP_MINGW_TRIPLE} ${VMP_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Programs and DLLs carry their C, C++ and thread runtimes: under Wine or on a
# user's machine there are no MinGW DLLs to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

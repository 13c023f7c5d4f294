# Shared by the Linux toolchain files. With VMP_SYSROOT set (scripts/pack.js
# passes the one scripts/sysroot.sh made), the add-on is compiled and linked
# against that older C library, which sets its glibc floor; without it, the
# build uses this machine's libraries for the target (multiarch packages).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VMP_SYSROOT VMP_TRIPLE)
if(VMP_SYSROOT)
  set(CMAKE_SYSROOT ${VMP_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${VMP_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  # The compiler adds its own library folders, which on a native compiler
  # hold this machine's C library; the sysroot's folders must come first.
  set(_vmp_libdirs "-L${VMP_SYSROOT}/usr/lib/${VMP_TRIPLE} -L${VMP_SYSROOT}/lib/${VMP_TRIPLE}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vmp_libdirs}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vmp_libdirs}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vmp_libdirs}")
  set(VMP_GLIBC_COMPAT ON CACHE BOOL "" FORCE)
else()
  set(CMAKE_LIBRARY_ARCHITECTURE ${VMP_TRIPLE})
endif()

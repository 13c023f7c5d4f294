# Builds the core to one WebAssembly module with Debian's clang-14, lld-14 and
# the wasm32-wasi C and C++ libraries (wasi-libc, libc++-14-dev-wasm32,
# libc++abi-14-dev-wasm32, libclang-rt-14-dev-wasm32).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake ...
#
# scripts/wasm.sh setup builds libdeflate, zlib and libmd for the target into
# build-wasm/prefix (or VMP_TARGET_PREFIX); cmake/wasm.cmake says what the
# module is made of.
# CMake knows no WASI platform; a generic one with the target set below.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(VMP_WASM ON)
set(VMP_WASM_TRIPLE wasm32-wasi)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${VMP_WASM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VMP_WASM_TRIPLE})
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
# The compiler checks link a program, which a module without main cannot be.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

if(DEFINED ENV{VMP_TARGET_PREFIX})
  set(VMP_TARGET_PREFIX $ENV{VMP_TARGET_PREFIX})
else()
  get_filename_component(VMP_TARGET_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build-wasm/prefix ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH ${VMP_TARGET_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

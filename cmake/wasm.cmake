# The WebAssembly module: the core (bytes to Manifest), the result layout and
# the C entry points of src/wasm/, linked into one .wasm with no system
# interface of its own. The JavaScript host (lib/wasm/) reads files, draws
# random keys and supplies the few imports the C library keeps.
#
# Included by CMakeLists.txt when the toolchain is cmake/wasm32-wasi.cmake.

# The toolchain has no C++ exceptions: an allocation that fails aborts, which
# traps, and the host turns the trap into the call's failure.
set(VMP_WASM_FLAGS -fno-exceptions -fno-rtti -O3 -msimd128 -mbulk-memory -msign-ext -mnontrapping-fptoint -flto)

file(GLOB_RECURSE VMP_WASM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
# Left out: everything of a host (Node-API, threads, file reads, install
# lookups) and the digests the other platforms take from their system.
list(FILTER VMP_WASM_SOURCES EXCLUDE REGEX
     "/src/(binding|runtime|io|verify|compat)/|_win\\.cpp$|/src/support/sha1\\.cpp$")
list(FILTER VMP_WASM_SOURCES EXCLUDE REGEX "/src/platform/(cpu|file|install_lookup|module|wait)_")

vmp_find_static(VMP_LIBDEFLATE deflate)
vmp_find_static(VMP_LIBZ z)
vmp_find_static(VMP_LIBMD md)
find_path(VMP_LIBDEFLATE_INCLUDE libdeflate.h REQUIRED)
find_path(VMP_ZLIB_INCLUDE zlib.h REQUIRED)
find_path(VMP_LIBMD_INCLUDE sha1.h REQUIRED)

# The result layer's field lists, generated from its schema as for the add-on.
include(${CMAKE_SOURCE_DIR}/cmake/result_schema.cmake)
vmp_generate_result_schema(${CMAKE_BINARY_DIR}/include/generated)

add_executable(vmp_wasm ${VMP_WASM_SOURCES})
set_target_properties(vmp_wasm PROPERTIES OUTPUT_NAME vorlen_manifests_parser SUFFIX .wasm
                                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/wasm)
target_include_directories(vmp_wasm PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/include)
target_include_directories(vmp_wasm SYSTEM PRIVATE ${VMP_LIBDEFLATE_INCLUDE} ${VMP_ZLIB_INCLUDE}
                                                   ${VMP_LIBMD_INCLUDE})
target_compile_options(vmp_wasm PRIVATE ${VMP_WARNINGS} ${VMP_WASM_FLAGS})
target_link_libraries(vmp_wasm PRIVATE ${VMP_LIBDEFLATE} ${VMP_LIBZ} ${VMP_LIBMD})
target_link_options(
  vmp_wasm
  PRIVATE
  # A library module: no main, constructors run by the exported _initialize.
  -mexec-model=reactor
  -flto -O3
  # The stack below the data, so that running past its end traps instead of
  # overwriting statics.
  -Wl,--stack-first
  -Wl,-z,stack-size=1048576)
# VMP_WASM_NAMES keeps the function names, for profiles that name wasm frames.
option(VMP_WASM_NAMES "Keep the name section in the .wasm (profiling)" OFF)
if(VMP_WASM_NAMES)
  target_link_options(vmp_wasm PRIVATE -Wl,--strip-debug)
else()
  target_link_options(vmp_wasm PRIVATE -Wl,--strip-all)
endif()

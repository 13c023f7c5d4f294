// Whether the byte scanners take sixteen-byte SSE2 steps, or the same steps
// in WebAssembly's 128-bit SIMD. Every such step has a portable loop beside
// it, which other processors (arm64) use; defining VMP_PORTABLE selects those
// loops on x86-64 too, so that tests cover them.
#pragma once

#if defined(__SSE2__) && !defined(VMP_PORTABLE)
#define VMP_SSE2 1
#include <emmintrin.h>
#else
#define VMP_SSE2 0
#endif

#if defined(__wasm_simd128__) && !defined(VMP_PORTABLE)
#define VMP_WASM_SIMD 1
#include <wasm_simd128.h>
#else
#define VMP_WASM_SIMD 0
#endif

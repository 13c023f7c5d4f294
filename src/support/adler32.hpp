// Adler-32 and the zlib frame around a deflate stream, for a target whose
// inflater library has no vector form of the check (WebAssembly): there its
// portable loop costs a quarter of inflating a payload.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

#include "support/text.hpp"

namespace vorlen_manifests_parser::support {

// The Adler-32 of `data`, continuing from `adler` (1 to start).
uint32_t adler32(uint32_t adler, Bytes data);

// libdeflate_zlib_decompress_ex with the check above: the same header
// checks, outcomes and sizes.
libdeflate_result zlib_decompress(libdeflate_decompressor* d, Bytes in, uint8_t* out,
                                  size_t out_avail, size_t* in_used, size_t* out_len);

}  // namespace vorlen_manifests_parser::support

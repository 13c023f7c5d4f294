#include "support/adler32.hpp"

#include "support/simd.hpp"

namespace vorlen_manifests_parser::support {

namespace {

constexpr uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr size_t kMaxRun = 5552;

}  // namespace

uint32_t adler32(uint32_t adler, Bytes data) {
  uint64_t s1 = adler & 0xffff;
  uint64_t s2 = adler >> 16;
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    size_t run = n < kMaxRun ? n : kMaxRun;
    n -= run;
#if VMP_WASM_SIMD
    // Sixteen bytes a step: per lane, the byte sums (s1's part), the sums of
    // the earlier steps' s1 (each counts sixteen more for every later step),
    // and the bytes weighted 16 down to 1 by their place in the step.
    const size_t steps = run / 16;
    if (steps > 0) {
      const v128_t weights_high = wasm_i16x8_make(16, 15, 14, 13, 12, 11, 10, 9);
      const v128_t weights_low = wasm_i16x8_make(8, 7, 6, 5, 4, 3, 2, 1);
      v128_t sums = wasm_i32x4_splat(0);
      v128_t earlier = wasm_i32x4_splat(0);
      v128_t weighted = wasm_i32x4_splat(0);
      for (size_t k = 0; k < steps; ++k) {
        const v128_t bytes = wasm_v128_load(p + 16 * k);
        earlier = wasm_i32x4_add(earlier, sums);
        sums = wasm_i32x4_add(
            sums, wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(bytes)));
        weighted = wasm_i32x4_add(
            weighted,
            wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(bytes), weights_high),
                           wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(bytes), weights_low)));
      }
      const auto total = [](v128_t v) {
        return uint64_t{wasm_u32x4_extract_lane(v, 0)} + wasm_u32x4_extract_lane(v, 1) +
               wasm_u32x4_extract_lane(v, 2) + wasm_u32x4_extract_lane(v, 3);
      };
      const size_t taken = 16 * steps;
      s2 += s1 * taken + 16 * total(earlier) + total(weighted);
      s1 += total(sums);
      p += taken;
      run -= taken;
    }
#endif
    for (; run > 0; --run) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return static_cast<uint32_t>(s2 << 16 | s1);
}

libdeflate_result zlib_decompress(libdeflate_decompressor* d, Bytes in, uint8_t* out,
                                  size_t out_avail, size_t* in_used, size_t* out_len) {
  // A two-byte header and a four-byte check around the deflate stream.
  constexpr size_t kHeader = 2;
  constexpr size_t kFooter = 4;
  if (in.size() < kHeader + kFooter) return LIBDEFLATE_BAD_DATA;
  const unsigned header = unsigned{in[0]} << 8 | in[1];
  if (header % 31 != 0) return LIBDEFLATE_BAD_DATA;            // the header's own check
  if (((header >> 8) & 0xF) != 8) return LIBDEFLATE_BAD_DATA;  // deflate
  if ((header >> 12) > 7) return LIBDEFLATE_BAD_DATA;          // a window of 32 KiB at most
  if ((header >> 5) & 1) return LIBDEFLATE_BAD_DATA;           // no preset dictionary
  size_t deflate_used = 0;
  const libdeflate_result r =
      libdeflate_deflate_decompress_ex(d, in.data() + kHeader, in.size() - kHeader - kFooter, out,
                                       out_avail, &deflate_used, out_len);
  if (r != LIBDEFLATE_SUCCESS) return r;
  const uint8_t* check = in.data() + kHeader + deflate_used;
  const uint32_t stored =
      uint32_t{check[0]} << 24 | uint32_t{check[1]} << 16 | uint32_t{check[2]} << 8 | check[3];
  if (adler32(1, Bytes(out, *out_len)) != stored) return LIBDEFLATE_BAD_DATA;
  *in_used = kHeader + deflate_used + kFooter;
  return LIBDEFLATE_SUCCESS;
}

}  // namespace vorlen_manifests_parser::support

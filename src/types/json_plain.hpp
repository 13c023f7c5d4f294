// The usual forms of the JSON encoding's digit strings, decoded in one pass
// with no check that names a fault: the document reader takes them while it
// reads, and the full decoders try them first. Anything else goes to the full
// decoders (json_manifest.hpp), which name the fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/simd.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::types {

// One to 19 plain digits, which cannot overflow 64 bits; the low 32 bits.
inline bool plain_number(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (const char c : text) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

// Sixty plain digits, three per byte, each group at most 255.
inline bool plain_hash(std::string_view text, std::array<uint8_t, 20>& out) {
  if (text.size() != 60) return false;
  bool plain = true;
  for (size_t k = 0; k < 20; ++k) {
    const char* g = text.data() + k * 3;
    const auto d0 = static_cast<unsigned>(static_cast<unsigned char>(g[0]) - '0');
    const auto d1 = static_cast<unsigned>(static_cast<unsigned char>(g[1]) - '0');
    const auto d2 = static_cast<unsigned>(static_cast<unsigned char>(g[2]) - '0');
    const unsigned v = d0 * 100 + d1 * 10 + d2;
    plain &= d0 <= 9 && d1 <= 9 && d2 <= 9 && v <= 255;
    out[k] = static_cast<uint8_t>(v);
  }
  return plain;
}

#if VMP_SSE2
// Sixteen hex digits in either case to their values, marking in `bad` any
// byte that is not one.
inline __m128i hex_nibbles(__m128i c, __m128i& bad) {
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1)));
  return _mm_or_si128(_mm_and_si128(is_digit, digit),
                      _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}
// Two digits' values per 16-bit lane, the first one high: their byte.
inline __m128i hex_bytes(__m128i nibbles) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0xFF)), 4),
                      _mm_srli_epi16(nibbles, 8));
}
#elif VMP_WASM_SIMD
// The same two steps in WebAssembly's SIMD.
inline v128_t hex_nibbles(v128_t c, v128_t& bad) {
  const v128_t digit = wasm_i8x16_sub(c, wasm_i8x16_splat('0'));
  const v128_t is_digit = wasm_u8x16_le(digit, wasm_i8x16_splat(9));
  const v128_t letter =
      wasm_i8x16_sub(wasm_v128_or(c, wasm_i8x16_splat(0x20)), wasm_i8x16_splat('a'));
  const v128_t is_letter = wasm_u8x16_le(letter, wasm_i8x16_splat(5));
  bad = wasm_v128_or(bad, wasm_v128_not(wasm_v128_or(is_digit, is_letter)));
  return wasm_v128_or(wasm_v128_and(is_digit, digit),
                      wasm_v128_and(is_letter, wasm_i8x16_add(letter, wasm_i8x16_splat(10))));
}
inline v128_t hex_bytes(v128_t nibbles) {
  return wasm_v128_or(wasm_i16x8_shl(wasm_v128_and(nibbles, wasm_i16x8_splat(0xFF)), 4),
                      wasm_u16x8_shr(nibbles, 8));
}
#endif

// 32 hex digits in either case, two per byte in the order written.
inline bool plain_guid(std::string_view text, std::array<uint8_t, 16>& out) {
  if (text.size() != 32) return false;
#if VMP_SSE2
  __m128i bad = _mm_setzero_si128();
  const __m128i a =
      hex_nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data())), bad);
  const __m128i b =
      hex_nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 16)), bad);
  if (_mm_movemask_epi8(bad) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()),
                   _mm_packus_epi16(hex_bytes(a), hex_bytes(b)));
  return true;
#elif VMP_WASM_SIMD
  v128_t bad = wasm_i8x16_splat(0);
  const v128_t a = hex_nibbles(wasm_v128_load(text.data()), bad);
  const v128_t b = hex_nibbles(wasm_v128_load(text.data() + 16), bad);
  if (wasm_v128_any_true(bad)) return false;
  wasm_v128_store(out.data(), wasm_u8x16_narrow_i16x8(hex_bytes(a), hex_bytes(b)));
  return true;
#else
  int bad = 0;
  for (size_t k = 0; k < 16; ++k) {
    const int high = support::hex_digit_value(text[2 * k]);
    const int low = support::hex_digit_value(text[2 * k + 1]);
    bad |= high | low;
    out[k] = static_cast<uint8_t>(high << 4 | low);
  }
  return bad >= 0;
#endif
}

}  // namespace vorlen_manifests_parser::types

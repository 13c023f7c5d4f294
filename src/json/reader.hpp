// A strict RFC 8259 cursor over UTF-8 text, and a streaming well-formedness
// check built on it. No document tree is ever made: callers read values
// straight into their own records.
//
// Positions: the cursor reports where it stopped as the last byte it
// consumed. A failing scan consumes the byte that made it fail (or runs to the
// end of the text), so the reported byte is the offending one; lines count
// from 1, and columns count bytes from 1 within the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "support/simd.hpp"

namespace vorlen_manifests_parser::json {

// Arrays and objects may nest this deep; the outermost value is level 1.
inline constexpr int kMaxDepth = 127;

enum class Syntax : uint8_t {
  Ok,
  EofValue,
  EofString,
  EofObject,
  EofList,
  ExpectedValue,
  ExpectedIdent,
  ExpectedColon,
  ExpectedObjectCommaOrEnd,
  ExpectedListCommaOrEnd,
  KeyMustBeString,
  TrailingComma,
  InvalidEscape,
  InvalidUnicode,
  LoneSurrogate,
  ControlCharacter,
  InvalidNumber,
  NumberOutOfRange,
  TrailingCharacters,
  RecursionLimit,
  // Only from a cursor that checks UTF-8: a string's bytes are not.
  InvalidUtf8,
};

const char* syntax_message(Syntax s);

struct Number {
  // Written without fraction or exponent and within 64 bits (signed when
  // negative); otherwise `value` holds it as a double.
  bool integer = false;
  bool negative = false;
  uint64_t magnitude = 0;
  double value = 0;
};

struct Position {
  size_t line = 1;
  size_t column = 0;
};

// Line and column of the byte at `offset`; column 0 when nothing was consumed.
Position position_of(std::string_view text, size_t consumed);

class Cursor {
 public:
  // With `check_utf8`, every string scanned must be well-formed UTF-8. Bytes
  // outside strings can only be ASCII in a text that reads through, so a
  // caller whose read succeeds knows the whole text is UTF-8 without a pass
  // of its own.
  explicit Cursor(std::string_view text, bool check_utf8 = false)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        check_utf8_(check_utf8) {}

  void skip_ws() {
    if (p_ == end_ || !is_ws(*p_)) return;
#if VMP_SSE2
    // Indented text has a line break and a run of spaces between most
    // tokens: sixteen bytes at a time.
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFF;
      if (other != 0) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#elif VMP_WASM_SIMD
    while (end_ - p_ >= 16) {
      const v128_t v = wasm_v128_load(p_);
      const v128_t ws = wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat(' ')),
                                                  wasm_i8x16_eq(v, wasm_i8x16_splat('\n'))),
                                     wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat('\r')),
                                                  wasm_i8x16_eq(v, wasm_i8x16_splat('\t'))));
      const unsigned other = ~wasm_i8x16_bitmask(ws) & 0xFFFF;
      if (other != 0) {
        p_ += __builtin_ctz(other);
        return;
      }
      p_ += 16;
    }
#endif
    while (p_ != end_ && is_ws(*p_)) ++p_;
  }
  bool at_end() const {
    return p_ == end_;
  }
  // Only when !at_end().
  char peek() const {
    return *p_;
  }
  void advance() {
    ++p_;
  }
  // The text from the cursor on, and a move past `n` bytes of it, for
  // readers that recognise a value's usual form themselves.
  std::string_view rest() const {
    return std::string_view(p_, static_cast<size_t>(end_ - p_));
  }
  void skip(size_t n) {
    p_ += n;
  }
  size_t consumed() const {
    return static_cast<size_t>(p_ - begin_);
  }
  Position position() const {
    return position_of(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), consumed());
  }

  // Whether the cursor stands on `"word"`, word being a key free of quotes,
  // backslashes and control characters; if so the cursor moves past it. That
  // is exactly what scan_string would read there, in one compare.
  bool take_quoted(std::string_view word) {
    const size_t n = word.size();
    if (static_cast<size_t>(end_ - p_) < n + 2 || p_[0] != '"' || p_[n + 1] != '"') return false;
    if (!same_bytes(p_ + 1, word.data(), n)) return false;
    p_ += n + 2;
    return true;
  }

  // The cursor stands on an opening quote. On success it stands past the
  // closing quote; `raw` is the text between the quotes as written and
  // `escaped` tells whether it holds any escape.
  Syntax scan_string(std::string_view& raw, bool& escaped);
  // scan_string, then the decoded text into `out` (replaced). Text without
  // escapes is copied in one piece.
  Syntax read_string(std::string& out);
  // The cursor stands on '-' or a digit.
  Syntax read_number(Number& out);
  // The cursor stands on the first letter of `word` ("true", "false", "null").
  Syntax read_literal(std::string_view word);
  // Skips one whitespace-led value of any kind. `depth` is the nesting level
  // of the container holding it (0 for a top-level value).
  Syntax skip_value(int depth);

 private:
  // Keys are short: a few word compares instead of a call to memcmp.
  static bool same_bytes(const char* a, const char* b, size_t n) {
    const auto load64 = [](const char* p) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    };
    const auto load32 = [](const char* p) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    };
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        if (load64(a + i) != load64(b + i)) return false;
      }
      return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  static bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool check_utf8_;
};

// Decodes the escapes of a string body that scan_string accepted.
void decode_escapes(std::string_view raw, std::string& out);

// One pass over the whole text: a single value followed only by whitespace,
// nesting within kMaxDepth, numbers within the range of a double. When the
// value is an object, bit i of `found_keys` is set for each of its own member
// keys (after escapes) equal to `top_keys[i]` (at most 32 keys).
bool is_well_formed(std::string_view text, std::span<const std::string_view> top_keys,
                    uint32_t& found_keys);

// Appends `s` as a message shows a string value: quoted, with the quote, the
// backslash and control characters escaped.
void append_quoted(std::string& out, std::string_view s);

}  // namespace vorlen_manifests_parser::json

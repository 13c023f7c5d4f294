#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "support/simd.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::json {

namespace {

// Bytes that may stand unescaped inside a string, other than the quote and
// the backslash: everything from 0x20 up. Bytes >= 0x80 were checked as UTF-8
// by whoever handed us the text.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}
constexpr std::array<bool, 256> kPlain = make_plain_table();

// Returns -1 for a byte that is no hex digit; scan_string tests for this, decode_escapes does not.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  unsigned high = 0;
#if VMP_SSE2
  for (; end - p >= 16; p += 16) {
    high |= static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
#elif VMP_WASM_SIMD
  for (; end - p >= 16; p += 16) high |= wasm_i8x16_bitmask(wasm_v128_load(p));
#endif
  for (; p != end; ++p) high |= static_cast<uint8_t>(*p) >> 7;
  return high == 0;
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decimal exponent of the first significant digit of a number that the
// double conversion reported as out of range: from it alone we learn whether
// the magnitude was too large (>= 0) or too small (< 0).
#if defined(__wasi__)
struct DoubleRead {
  std::errc ec;
};
// The WebAssembly target's C++ library reads no floating-point text: the C
// library's correctly rounded strtod stands in, with from_chars' verdicts (a
// value that rounds to zero or infinity, and was neither, is out of range).
DoubleRead to_double(const char* first, const char* last, double& v) {
  const std::string text(first, last);
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return {std::errc::invalid_argument};
  if (std::isinf(d)) return {std::errc::result_out_of_range};
  if (d == 0) {
    for (const char c : text) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return {std::errc::result_out_of_range};
    }
  }
  v = d;
  return {std::errc()};
}
#else
std::from_chars_result to_double(const char* first, const char* last, double& v) {
  return std::from_chars(first, last, v);
}
#endif

// Decimal exponent of the first significant digit of a number that the
// double conversion reported as out of range: from it alone we learn whether
// the magnitude was too large (>= 0) or too small (< 0).
bool overflows(std::string_view digits_and_more) {
  // Expects text that has passed read_number's grammar. For "123.4e400" the lead is 2 and the sum
  // 402, so too large; for "0.001e-400" the lead is -3 and the sum -403, so too small.
  size_t i = 0;
  if (i < digits_and_more.size() && digits_and_more[i] == '-') ++i;
  int64_t lead = 0;
  bool found = false;
  size_t int_digits = 0;
  while (i < digits_and_more.size() && is_digit(digits_and_more[i])) {
    if (found || digits_and_more[i] != '0') {
      found = true;
      ++int_digits;
    }
    ++i;
  }
  if (found) {
    lead = static_cast<int64_t>(int_digits) - 1;
  } else if (i < digits_and_more.size() && digits_and_more[i] == '.') {
    ++i;
    int64_t k = 0;
    while (i < digits_and_more.size() && digits_and_more[i] == '0') ++i, ++k;
    // With no nonzero integer digit, the zeros after the point set the exponent: 0.05 has one,
    // which gives -2.
    lead = -(k + 1);
  }
  while (i < digits_and_more.size() && digits_and_more[i] != 'e' && digits_and_more[i] != 'E') ++i;
  int64_t exp = 0;
  if (i < digits_and_more.size()) {
    ++i;
    bool neg = false;
    if (i < digits_and_more.size() && (digits_and_more[i] == '+' || digits_and_more[i] == '-')) {
      neg = digits_and_more[i] == '-';
      ++i;
    }
    for (; i < digits_and_more.size(); ++i) {
      // Further digits are dropped once the value reaches a billion, which keeps it below ten
      // billion, so a very long exponent cannot overflow the int64_t.
      if (exp < 1'000'000'000) exp = exp * 10 + (digits_and_more[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return lead + exp >= 0;
}

// The iterative walk under skip_value and is_well_formed: a small stack of
// container kinds instead of recursion, so nesting costs no native stack and
// the depth limit holds before anything deeper is looked at. `on_key` sees
// the keys of the outermost object only.
template <class OnKey>
Syntax walk(Cursor& c, int depth, OnKey&& on_key) {
  // Indexed by level, whose highest value is kMaxDepth itself, hence the extra element.
  std::array<bool, kMaxDepth + 1> is_object{};
  // The number of containers already open around this value; the walk is finished when level comes
  // back to it.
  const int base = depth;
  int level = depth;
  std::string_view raw;
  bool escaped = false;
  Number number;
  Syntax s = Syntax::Ok;
  char ch = 0;

value:
  c.skip_ws();
  if (c.at_end()) return Syntax::EofValue;
  switch (c.peek()) {
    case '{':
      c.advance();
      // Tested after the bracket is consumed, so the reported position is that of the bracket that
      // goes too deep, and before the write to is_object, which would otherwise run past its end.
      if (level >= kMaxDepth) return Syntax::RecursionLimit;
      is_object[++level] = true;
      c.skip_ws();
      if (c.at_end()) return Syntax::EofObject;
      // An empty object has to be closed here, because the key step accepts nothing but a quote.
      if (c.peek() == '}') {
        c.advance();
        --level;
        goto after;
      }
      goto key;
    case '[':
      c.advance();
      if (level >= kMaxDepth) return Syntax::RecursionLimit;
      is_object[++level] = false;
      c.skip_ws();
      if (c.at_end()) return Syntax::EofList;
      if (c.peek() == ']') {
        c.advance();
        --level;
        goto after;
      }
      goto value;
    case '"':
      s = c.scan_string(raw, escaped);
      break;
    case 't':
      s = c.read_literal("true");
      break;
    case 'f':
      s = c.read_literal("false");
      break;
    case 'n':
      s = c.read_literal("null");
      break;
    default:
      if (c.peek() == '-' || is_digit(c.peek())) {
        s = c.read_number(number);
        break;
      }
      // Consumes the unexpected byte so that the error position falls on it.
      c.advance();
      return Syntax::ExpectedValue;
  }
  if (s != Syntax::Ok) return s;
  goto after;

key:
  // In an object, on the first byte after '{' or ',' and its whitespace.
  if (c.peek() != '"') {
    c.advance();
    return Syntax::KeyMustBeString;
  }
  s = c.scan_string(raw, escaped);
  if (s != Syntax::Ok) return s;
  // The key is passed as written, with escapes undecoded. If the outermost value is an array,
  // level base + 1 is that array and no key is reported.
  if (level == base + 1) on_key(raw, escaped);
  c.skip_ws();
  if (c.at_end()) return Syntax::EofObject;
  ch = c.peek();
  c.advance();
  if (ch != ':') return Syntax::ExpectedColon;
  goto value;

after:
  // Stops right behind the value; whitespace or other text after it is left to the caller.
  if (level == base) return Syntax::Ok;
  c.skip_ws();
  if (c.at_end()) return is_object[level] ? Syntax::EofObject : Syntax::EofList;
  ch = c.peek();
  c.advance();
  if (is_object[level]) {
    if (ch == ',') {
      c.skip_ws();
      if (c.at_end()) return Syntax::EofObject;
      // A brace after a comma is caught here, since the key step would report it as a key that is
      // not a string.
      if (c.peek() == '}') {
        c.advance();
        return Syntax::TrailingComma;
      }
      goto key;
    }
    if (ch == '}') {
      --level;
      goto after;
    }
    return Syntax::ExpectedObjectCommaOrEnd;
  }
  if (ch == ',') {
    c.skip_ws();
    if (c.at_end()) return Syntax::EofValue;
    if (c.peek() == ']') {
      c.advance();
      return Syntax::TrailingComma;
    }
    goto value;
  }
  if (ch == ']') {
    --level;
    goto after;
  }
  return Syntax::ExpectedListCommaOrEnd;
}

}  // namespace

Syntax Cursor::scan_string(std::string_view& raw, bool& escaped) {
  ++p_;  // opening quote
  const char* start = p_;
  escaped = false;
  for (;;) {
#if VMP_SSE2
    // Sixteen bytes at a time: the first quote, backslash or control
    // character among them ends the plain run.
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                           _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) {
        p_ += __builtin_ctz(mask);
        goto special;
      }
      p_ += 16;
    }
#elif VMP_WASM_SIMD
    while (end_ - p_ >= 16) {
      const v128_t v = wasm_v128_load(p_);
      const v128_t special = wasm_v128_or(wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat('"')),
                                                       wasm_i8x16_eq(v, wasm_i8x16_splat('\\'))),
                                          wasm_u8x16_le(v, wasm_i8x16_splat(0x1F)));
      const auto mask = static_cast<unsigned>(wasm_i8x16_bitmask(special));
      if (mask != 0) {
        p_ += __builtin_ctz(mask);
        goto special;
      }
      p_ += 16;
    }
#endif
    // Eight bytes at a time while none of them is a quote, a backslash or a
    // control character; the byte loop then finds the exact one.
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
      const uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
      const uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                               ((w - kOnes * 0x20) & ~w);
      if (special & kHigh) break;
      p_ += 8;
    }
    while (p_ != end_ && kPlain[static_cast<uint8_t>(*p_)]) ++p_;
    if (p_ == end_) return Syntax::EofString;
#if VMP_SSE2 || VMP_WASM_SIMD
  special:
#endif
    const char c = *p_++;
    if (c == '"') {
      raw = std::string_view(start, static_cast<size_t>(p_ - 1 - start));
      if (check_utf8_ && !is_ascii(raw) && !support::is_valid_utf8(support::as_bytes(raw))) {
        return Syntax::InvalidUtf8;
      }
      return Syntax::Ok;
    }
    if (c != '\\') return Syntax::ControlCharacter;
    escaped = true;
    if (p_ == end_) return Syntax::EofString;
    switch (*p_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        continue;
      case 'u':
        break;
      default:
        return Syntax::InvalidEscape;
    }
    // Four hex digits, and for a leading surrogate the escaped trailing one.
    uint32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return Syntax::EofString;
      const int v = hex_value(*p_++);
      if (v < 0) return Syntax::InvalidEscape;
      cp = cp << 4 | static_cast<uint32_t>(v);
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) return Syntax::LoneSurrogate;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Syntax::LoneSurrogate;
      p_ += 2;
      uint32_t lo = 0;
      for (int i = 0; i < 4; ++i) {
        if (p_ == end_) return Syntax::EofString;
        const int v = hex_value(*p_++);
        if (v < 0) return Syntax::InvalidEscape;
        lo = lo << 4 | static_cast<uint32_t>(v);
      }
      if (lo < 0xDC00 || lo > 0xDFFF) return Syntax::LoneSurrogate;
    }
  }
}

// Works only on raw text that scan_string accepted: it reads the bytes after a backslash without
// bounds or digit checks. Since out is cleared first, raw must not view it.
void decode_escapes(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    const size_t bs = raw.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(raw.data() + i, raw.size() - i);
      break;
    }
    out.append(raw.data() + i, bs - i);
    const char e = raw[bs + 1];
    i = bs + 2;
    switch (e) {
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default:  // '"', '\\', '/'
        out += e;
        continue;
    }
    auto hex4 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 4 | static_cast<uint32_t>(hex_value(raw[at + k]));
      return v;
    };
    uint32_t cp = hex4(i);
    i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The offset of 2 steps over the backslash and u of the second escape.
      const uint32_t lo = hex4(i + 2);
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(out, cp);
  }
}

// The output is replaced only on success; a failed scan leaves it as it was.
Syntax Cursor::read_string(std::string& out) {
  std::string_view raw;
  bool escaped = false;
  const Syntax s = scan_string(raw, escaped);
  if (s != Syntax::Ok) return s;
  if (escaped) {
    decode_escapes(raw, out);
  } else {
    out.assign(raw.data(), raw.size());
  }
  return Syntax::Ok;
}

// Stops after the last letter of the word, so "truex" matches and the x is left for the caller to
// refuse. A wrong letter is consumed before the error is returned.
Syntax Cursor::read_literal(std::string_view word) {
  for (char w : word) {
    if (p_ == end_) return Syntax::EofValue;
    if (*p_++ != w) return Syntax::ExpectedIdent;
  }
  return Syntax::Ok;
}

Syntax Cursor::read_number(Number& out) {
  const char* start = p_;
  out = Number{};
  if (*p_ == '-') {
    out.negative = true;
    ++p_;
  }
  if (p_ == end_) return Syntax::EofValue;
  if (*p_ == '0') {
    ++p_;
  } else if (is_digit(*p_)) {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    ++p_;
    return Syntax::InvalidNumber;
  }
  const char* int_end = p_;
  bool integer_form = true;
  if (p_ != end_ && *p_ == '.') {
    integer_form = false;
    ++p_;
    if (p_ == end_) return Syntax::EofValue;
    if (!is_digit(*p_++)) return Syntax::InvalidNumber;
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer_form = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return Syntax::EofValue;
    if (!is_digit(*p_++)) return Syntax::InvalidNumber;
    while (p_ != end_ && is_digit(*p_)) ++p_;
  }

  if (integer_form) {
    uint64_t m = 0;
    bool fits = true;
    for (const char* d = start + (out.negative ? 1 : 0); d != int_end; ++d) {
      const uint64_t digit = static_cast<uint64_t>(*d - '0');
      if (m > (UINT64_MAX - digit) / 10) {
        fits = false;
        break;
      }
      m = m * 10 + digit;
    }
    if (fits && (!out.negative || m <= (uint64_t{1} << 63))) {
      out.integer = true;
      out.magnitude = m;
      return Syntax::Ok;
    }
  }
  double v = 0;
  const auto r = to_double(start, p_, v);
  if (r.ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(start, static_cast<size_t>(p_ - start)))) {
      return Syntax::NumberOutOfRange;
    }
    v = out.negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (r.ec != std::errc()) {
    return Syntax::InvalidNumber;
  }
  out.value = v;
  return Syntax::Ok;
}

// The depth is the number of containers the caller already has open, so that they count towards
// kMaxDepth.
Syntax Cursor::skip_value(int depth) {
  return walk(*this, depth, [](std::string_view, bool) {});
}

// Bit i of found_keys stands for top_keys[i], and a repeated key just sets its bit again. When the
// result is false, the bits of keys met before the fault remain set.
bool is_well_formed(std::string_view text, std::span<const std::string_view> top_keys,
                    uint32_t& found_keys) {
  found_keys = 0;
  Cursor c(text);
  std::string decoded;
  const Syntax s = walk(c, 0, [&](std::string_view raw, bool escaped) {
    if (escaped) {
      decode_escapes(raw, decoded);
      // The view lasts only until the next escaped key overwrites the buffer, so it is compared at
      // once.
      raw = decoded;
    }
    // The mask has 32 bits, and shifting by 32 or more would be undefined; keys from index 32 on
    // are ignored.
    for (size_t i = 0; i < top_keys.size() && i < 32; ++i) {
      if (raw == top_keys[i]) found_keys |= uint32_t{1} << i;
    }
  });
  if (s != Syntax::Ok) return false;
  // Only whitespace may follow the value; anything else makes the text malformed.
  c.skip_ws();
  return c.at_end();
}

}  // namespace vorlen_manifests_parser::json

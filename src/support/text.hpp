// Text forms of raw bytes and numbers, and UTF-8 decoding with replacement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlen_manifests_parser::support {

using Bytes = std::span<const uint8_t>;

// The value of a hex digit in either case, or -1 for any other byte.
inline constexpr std::array<int8_t, 256> kHexDigitValue = [] {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
  return t;
}();
inline int hex_digit_value(char c) {
  return kHexDigitValue[static_cast<uint8_t>(c)];
}

// Appends two lower-case hex digits per byte.
void append_hex(std::string& out, Bytes bytes);
std::string hex(Bytes bytes);

// 16 bytes as 8-4-4-4-12 lower-case hex groups; no byte swapping.
void append_guid_text(std::string& out, Bytes sixteen);

// A u64 as 16 zero-padded lower-case hex digits.
std::string hex16(uint64_t v);

// "[0c, c0, be, 44]": the first `limit` bytes, bracketed and comma-separated.
std::string byte_list(Bytes bytes, size_t limit = SIZE_MAX);

// Decodes UTF-8, replacing each maximal ill-formed subpart with U+FFFD.
// Valid input is copied unchanged.
std::string utf8_lossy(Bytes bytes);
// The same, appended to `out`; says whether the text was plain ASCII.
enum class TextForm : uint8_t { Ascii, Unicode };
TextForm append_utf8_lossy(std::string& out, Bytes bytes);
// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(Bytes bytes);

inline Bytes as_bytes(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace vorlen_manifests_parser::support

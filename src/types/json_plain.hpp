// The usual forms of the JSON encoding's digit strings, decoded in one pass
// with no check that names a fault: the document reader takes them while it
// reads, and the full decoders try them first. Anything else goes to the full
// decoders (json_manifest.hpp), which name the fault.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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

}  // namespace vorlen_manifests_parser::types

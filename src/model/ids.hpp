// The two raw identifiers of the format, kept as bytes and shown as text only
// when a caller asks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/text.hpp"

namespace vorlen_manifests_parser::model {

// 16 raw bytes in file order; shown as GUID text.
struct Guid {
  std::array<uint8_t, 16> bytes{};
  std::string text() const {
    std::string s;
    append_text(s);
    return s;
  }
  void append_text(std::string& out) const { support::append_guid_text(out, bytes); }
  friend bool operator==(const Guid&, const Guid&) = default;
};

// 20 raw SHA-1 bytes in file order; shown as 40 lower-case hex digits.
struct Sha1Hash {
  std::array<uint8_t, 20> bytes{};
  std::string text() const { return support::hex(bytes); }
  friend bool operator==(const Sha1Hash&, const Sha1Hash&) = default;
};

}  // namespace vorlen_manifests_parser::model

// UUID text: the four written forms in, 16 bytes out, or why the text is not
// a UUID.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlen_manifests_parser::support {

struct UuidParse {
  std::optional<std::array<uint8_t, 16>> bytes;
  std::string fault;  // set when `bytes` is empty
};

// Accepts, with hex digits in either case: 32 digits; 8-4-4-4-12 digits
// joined by '-'; that form in braces; that form after exactly "urn:uuid:".
// The bytes follow the order in which the digits are written. On failure the
// fault is one of: an invalid character (with its position in characters,
// from 1, in the whole text), a wrong simple length, a wrong group count, or
// the first group of the wrong length (its own length, without braces or
// prefix). The first of these that applies is reported, in that order.
UuidParse parse_uuid(std::string_view text);

}  // namespace vorlen_manifests_parser::support

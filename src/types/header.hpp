// The fixed little-endian header of a binary manifest.
#pragma once

#include <cstdint>

#include "parser/reader.hpp"

namespace vorlen_manifests_parser::types {

inline constexpr uint32_t kManifestMagic = 0x44BEC00C;
inline constexpr uint8_t kStoredCompressed = 0x01;
inline constexpr uint8_t kStoredEncrypted = 0x02;

struct ManifestHeader {
  int32_t header_size = 0;
  int32_t data_size_uncompressed = 0;
  int32_t data_size_compressed = 0;
  parser::Sha1Hash sha1_hash;  // shown as hash text
  uint8_t stored_as = 0;
  int32_t version = 0;
  std::string guid;  // not in the binary header: always empty
  int64_t rolling_hash = 0;
  uint32_t hash_type = 0;
};

// Reads the header from a reader at offset 0 of the whole input.
Result<ManifestHeader> parse_header(parser::ManifestReader& reader);

}  // namespace vorlen_manifests_parser::types

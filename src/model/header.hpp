// The header record of a binary manifest.
#pragma once

#include <cstdint>

#include "model/ids.hpp"
#include "model/text.hpp"

namespace vorlen_manifests_parser::model {

struct ManifestHeader {
  int32_t header_size = 0;
  int32_t data_size_uncompressed = 0;
  int32_t data_size_compressed = 0;
  Sha1Hash sha1_hash;  // shown as hash text
  uint8_t stored_as = 0;
  int32_t version = 0;
  Text guid;  // not in the binary header: always empty
  int64_t rolling_hash = 0;
  uint32_t hash_type = 0;
};

}  // namespace vorlen_manifests_parser::model

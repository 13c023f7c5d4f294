// The chunk data list record, and the chunk parts that files are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/guid_map.hpp"
#include "model/ids.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::model {

struct ChunkInfo {
  Guid guid;
  uint64_t hash = 0;  // shown as 16 zero-padded lower-case hex digits
  Sha1Hash sha_hash;
  uint8_t group = 0;
  uint32_t window_size = 0;
  uint64_t file_size = 0;  // shown in decimal, as text

  std::string hash_text() const { return support::hex16(hash); }
  std::string file_size_text() const { return std::to_string(file_size); }
};

struct ChunkDataList {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  uint32_t count = 0;
  std::vector<ChunkInfo> elements;
  // GUID -> index into elements; a repeated GUID maps to its last entry.
  GuidMap chunk_lookup;
};

struct ChunkPart {
  uint32_t data_size = 0;
  Guid parent_guid;
  uint32_t offset = 0;
  uint32_t size = 0;
  // Index of the chunk-list entry this part carries a copy of; the copy itself
  // is made when the result is built, so a part costs no per-chunk strings.
  std::optional<uint32_t> chunk;
};

}  // namespace vorlen_manifests_parser::model

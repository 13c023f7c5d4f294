// The chunk data list section, and the chunk parts that files are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parser/reader.hpp"
#include "support/guid_map.hpp"

namespace vorlen_manifests_parser::types {

struct ChunkInfo {
  parser::Guid guid;
  uint64_t hash = 0;  // shown as 16 zero-padded lower-case hex digits
  parser::Sha1Hash sha_hash;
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
  support::GuidMap chunk_lookup;
};

struct ChunkPart {
  uint32_t data_size = 0;
  parser::Guid parent_guid;
  uint32_t offset = 0;
  uint32_t size = 0;
  // Index of the chunk-list entry this part carries a copy of; the copy itself
  // is made when the result is built, so a part costs no per-chunk strings.
  std::optional<uint32_t> chunk;
};

// Reads the section from the payload reader at its current position. On return
// the reader stands past the body it took, whatever the outcome.
Result<ChunkDataList> parse_chunk_list(parser::ManifestReader& payload);

// Reads one 28-byte part from the file list's body and resolves its parent.
// On failure the reader stays where the failed step left it.
Result<ChunkPart> read_chunk_part(parser::ManifestReader& body, const ChunkDataList& chunks);

}  // namespace vorlen_manifests_parser::types

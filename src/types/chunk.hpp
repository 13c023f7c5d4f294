// The chunk data list section, and the chunk parts that files are made of.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "model/chunk.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// Reads the section from the payload reader at its current position. On return
// the reader stands past the body it took, whatever the outcome.
Result<model::ChunkDataList> parse_chunk_list(parser::ManifestReader& payload);

// The one decoder of chunk parts: what the part whose 28 bytes stand at
// `stored` resolved to (ChunkPart::entry_code()), or nothing when its parent
// is not in the lookup. `guid_hash` is lookup.hash() of the part's GUID, and
// `entries` the number of entries of the list the lookup indexes. Inline:
// the file list calls it once per part.
inline std::optional<uint32_t> resolve_part(const uint8_t* stored, const model::GuidMap& lookup,
                                            size_t entries, uint64_t guid_hash) {
  const std::optional<uint32_t> index = lookup.find(model::ChunkPart::guid_at(stored), guid_hash);
  if (!index) return std::nullopt;
  return model::ChunkPart(stored, *index < entries ? index : std::nullopt).entry_code();
}

// The same for the part at the reader's position: when it lies whole in the
// body and resolves, appends what it resolved to to `entries` and leaves the
// reader past it; otherwise returns false with the reader unmoved, and
// read_chunk_part says why.
inline bool take_whole_part(parser::ManifestReader& body, const model::ChunkDataList& chunks,
                            uint64_t guid_hash, std::vector<uint32_t>& entries) {
  if (body.remaining() < model::ChunkPart::kBytes) return false;
  const std::optional<uint32_t> entry =
      resolve_part(body.bytes().data() + body.position(), chunks.chunk_lookup,
                   chunks.elements.size(), guid_hash);
  if (!entry) return false;
  body.skip(model::ChunkPart::kBytes);
  entries.push_back(*entry);
  return true;
}

// Reads one 28-byte part from the file list's body and resolves its parent.
// On failure the reader stays where the failed step left it.
Result<model::ChunkPart> read_chunk_part(parser::ManifestReader& body,
                                         const model::ChunkDataList& chunks);
// The same, for a caller that took the lookup hash of the part's GUID ahead
// (to prefetch its slot): `guid_hash` is chunks.chunk_lookup.hash() of it.
Result<model::ChunkPart> read_chunk_part(parser::ManifestReader& body,
                                         const model::ChunkDataList& chunks, uint64_t guid_hash);

}  // namespace vorlen_manifests_parser::types

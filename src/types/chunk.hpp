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

// The one decoder of chunk parts. When the part at the reader's position lies
// whole in the body and its parent is in the lookup, appends what it resolved
// to (ChunkPart::entry_code()) to `entries` and leaves the reader past it; otherwise returns false
// with the reader unmoved, and read_chunk_part says why. `guid_hash` is chunks.chunk_lookup.hash()
// of the part's GUID. Inline: the file list calls it once per part.
inline bool take_whole_part(parser::ManifestReader& body, const model::ChunkDataList& chunks,
                            uint64_t guid_hash, std::vector<uint32_t>& entries) {
  if (body.remaining() < model::ChunkPart::kBytes) return false;
  const uint8_t* const stored = body.bytes().data() + body.position();
  model::Guid guid;
  std::memcpy(guid.bytes.data(), stored + 4, 16);
  const std::optional<uint32_t> index = chunks.chunk_lookup.find(guid, guid_hash);
  if (!index) return false;
  body.skip(model::ChunkPart::kBytes);
  entries.push_back(model::ChunkPart(stored, *index < chunks.elements.size() ? index : std::nullopt)
                        .entry_code());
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

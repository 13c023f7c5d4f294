// The chunk data list section, and the chunk parts that files are made of.
#pragma once

#include <cstdint>

#include "model/chunk.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// Reads the section from the payload reader at its current position. On return
// the reader stands past the body it took, whatever the outcome.
Result<model::ChunkDataList> parse_chunk_list(parser::ManifestReader& payload);

// What one chunk part takes of the file list's body, whatever it declares.
inline constexpr uint64_t kChunkPartBytes = 28;

// Reads one 28-byte part from the file list's body and resolves its parent.
// On failure the reader stays where the failed step left it.
Result<model::ChunkPart> read_chunk_part(parser::ManifestReader& body,
                                         const model::ChunkDataList& chunks);
// The same, for a caller that took the lookup hash of the part's GUID ahead
// (to prefetch its slot): `guid_hash` is chunks.chunk_lookup.hash() of it.
Result<model::ChunkPart> read_chunk_part(parser::ManifestReader& body,
                                         const model::ChunkDataList& chunks, uint64_t guid_hash);

}  // namespace vorlen_manifests_parser::types

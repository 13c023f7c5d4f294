// Placeholder until the section parser lands.
#include "types/chunk.hpp"

namespace vorlen_manifests_parser::types {
Result<ChunkDataList> parse_chunk_list(parser::ManifestReader&) {
  return ParseError::invalid_data("not implemented");
}
Result<ChunkPart> read_chunk_part(parser::ManifestReader&, const ChunkDataList&) {
  return ParseError::invalid_data("not implemented");
}
}  // namespace vorlen_manifests_parser::types

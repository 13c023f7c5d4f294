// Placeholder until the section parser lands.
#include "types/file.hpp"

namespace vorlen_manifests_parser::types {
Result<FileManifestList> parse_file_list(parser::ManifestReader&, const ChunkDataList&) {
  return ParseError::invalid_data("not implemented");
}
}  // namespace vorlen_manifests_parser::types

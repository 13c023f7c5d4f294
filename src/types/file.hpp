// The file manifest list section.
#pragma once

#include "model/chunk.hpp"
#include "model/file.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// Reads the section from the payload reader at its current position, resolving
// every chunk part through `chunks`.
Result<model::FileManifestList> parse_file_list(parser::ManifestReader& payload,
                                                const model::ChunkDataList& chunks);

}  // namespace vorlen_manifests_parser::types

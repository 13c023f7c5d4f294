// The parsed manifest, whichever encoding it came from.
#pragma once

#include <optional>

#include "model/chunk.hpp"
#include "model/file.hpp"
#include "model/header.hpp"
#include "model/meta.hpp"

namespace vorlen_manifests_parser::model {

struct Manifest {
  ManifestHeader header;
  std::optional<ManifestMeta> meta;
  std::optional<ChunkDataList> chunk_list;
  std::optional<FileManifestList> file_list;
};

}  // namespace vorlen_manifests_parser::model

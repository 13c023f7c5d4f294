// The file manifest list record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/chunk.hpp"
#include "model/ids.hpp"

namespace vorlen_manifests_parser::model {

struct FileManifest {
  std::string filename;
  std::string symlink_target;
  Sha1Hash sha_hash;
  uint8_t file_meta_flags = 0;
  std::vector<std::string> install_tags;
  std::vector<ChunkPart> chunk_parts;
  uint64_t file_size = 0;  // sum of the parts' sizes; shown as a signed 64-bit number
  std::string mime_type;   // data version 2 only
};

struct FileManifestList {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  uint32_t count = 0;
  std::vector<FileManifest> file_manifest_list;
};

}  // namespace vorlen_manifests_parser::model

// The file manifest list record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/chunk.hpp"
#include "model/ids.hpp"
#include "model/text.hpp"

namespace vorlen_manifests_parser::model {

struct FileManifest {
  Text filename;
  Text symlink_target;
  Sha1Hash sha_hash;
  uint8_t file_meta_flags = 0;
  // Views into the list's storage below.
  std::span<const Text> install_tags;
  std::span<const ChunkPart> chunk_parts;
  uint64_t file_size = 0;  // sum of the parts' sizes; shown as a signed 64-bit number
  Text mime_type;          // data version 2 only
};

struct FileManifestList {
  uint32_t data_size = 0;
  uint8_t data_version = 0;
  uint32_t count = 0;
  std::vector<FileManifest> file_manifest_list;
  // Every file's install tags and chunk parts, in file order, each file
  // viewing its run: two allocations for the whole list instead of two per
  // file. Moving the list keeps the views valid; copying it would not.
  std::vector<Text> tag_storage;
  std::vector<ChunkPart> part_storage;

  FileManifestList() = default;
  FileManifestList(FileManifestList&&) = default;
  FileManifestList& operator=(FileManifestList&&) = default;
  FileManifestList(const FileManifestList&) = delete;
  FileManifestList& operator=(const FileManifestList&) = delete;
};

}  // namespace vorlen_manifests_parser::model

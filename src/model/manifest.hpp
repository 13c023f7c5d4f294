// The parsed manifest, whichever encoding it came from.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "model/chunk.hpp"
#include "model/file.hpp"
#include "model/header.hpp"
#include "model/meta.hpp"
#include "support/inflate.hpp"

namespace vorlen_manifests_parser::model {

// The records view bytes instead of owning copies of them; the Manifest
// holds what they view, unless the caller keeps the input alive itself (see
// parse_manifest). A move keeps every view valid; there is no copy.
struct ManifestBytes {
  // The inflated payload of a compressed binary manifest.
  support::OwnedBytes payload;
  // The input, when the caller handed it over.
  std::vector<uint8_t> input;
  // Texts that do not stand in the input as they are shown (JSON texts with
  // escapes). A deque never moves what it holds.
  std::deque<std::string> texts;
  // Chunk parts in their stored form, and the files' SHA-1 and flag columns,
  // for an encoding that has none (JSON).
  std::vector<uint8_t> parts;
  std::vector<uint8_t> files;
};

struct Manifest {
  ManifestHeader header;
  std::optional<ManifestMeta> meta;
  std::optional<ChunkDataList> chunk_list;
  std::optional<FileManifestList> file_list;
  ManifestBytes bytes;

  Manifest() = default;
  Manifest(Manifest&&) = default;
  Manifest& operator=(Manifest&&) = default;
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;
};

}  // namespace vorlen_manifests_parser::model

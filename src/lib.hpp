// The single parse entry: bytes of one manifest, binary or JSON, to a Manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/inflate.hpp"
#include "support/result.hpp"
#include "types/chunk.hpp"
#include "types/file.hpp"
#include "types/header.hpp"
#include "types/meta.hpp"

namespace vorlen_manifests_parser {

struct Manifest {
  types::ManifestHeader header;
  std::optional<types::ManifestMeta> meta;
  std::optional<types::ChunkDataList> chunk_list;
  std::optional<types::FileManifestList> file_list;
};

// Largest final payload we inflate. Each section is capped at 1 GiB and real
// manifests stay far below this; beyond it a tiny stream could make one call
// hold gigabytes that no section could ever read.
inline constexpr uint64_t kMaxInflatedSize = uint64_t{1} << 30;

struct LoadedPayload {
  types::ManifestHeader header;
  // The final payload: either a view into the input (stored payload) or the
  // inflated bytes held in `inflated`. Moving the struct keeps the view valid.
  support::OwnedBytes inflated;
  support::Bytes payload;
};

// Parses the header, cuts the payload out of the input, refuses encrypted
// payloads, inflates the zlib stream and checks the SHA-1 (warning only).
// `input` must outlive the returned value.
Result<LoadedPayload> load_payload(support::Bytes input);

Result<Manifest> parse_manifest(std::vector<uint8_t> bytes);
// Same, over bytes the caller keeps alive for the length of the call.
Result<Manifest> parse_manifest(support::Bytes bytes);

}  // namespace vorlen_manifests_parser

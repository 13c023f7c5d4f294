/*
 * Builds a Manifest from binary bytes in two stages: load_payload yields the header and the final
 * payload, then one reader walks that payload through metadata, chunk list and file list. The
 * reader's position is the only link between the sections, so their order is fixed. The file list
 * also needs the finished chunk list.
 */
#include "binary/assembly.hpp"

#include <utility>

#include "binary/payload.hpp"
#include "parser/reader.hpp"
#include "support/log.hpp"
#include "types/chunk.hpp"
#include "types/file.hpp"
#include "types/meta.hpp"

namespace vorlen_manifests_parser::load {

namespace {
constexpr std::string_view kLog = log::targets::kRoot;
}  // namespace

Result<model::Manifest> read_sections(support::Bytes final_payload) {
  model::Manifest manifest;
  // Reads the final payload in place: the inflated buffer or the input itself.
  parser::ManifestReader payload(final_payload);

  constexpr uint64_t kMetaStart = 0;
  VMP_INFO(kLog, "\nReading metadata starting at position: {} (0x{})", payload.position(),
           log::Hex{payload.position()});
  Result<model::ManifestMeta> meta = types::parse_meta(payload);
  if (!meta.ok()) {
    // The manifest goes on without metadata, from wherever the parser stopped.
    VMP_ERROR(kLog, "Failed to parse metadata: {}", meta.error().text());
  } else {
    const uint64_t data_size = meta->data_size;
    // The declared size counts from the payload's first byte, not from where the parser stopped.
    const uint64_t end = kMetaStart + data_size;
    VMP_INFO(kLog, "Successfully parsed metadata. Data size: {} (0x{})", data_size,
             log::Hex{data_size});
    VMP_INFO(kLog, "Seeking to end of metadata section. Current: {} (0x{}), Expected: {} (0x{})",
             payload.position(), log::Hex{payload.position()}, end, log::Hex{end});
    // Bytes the metadata parser left unread are skipped: with a data size of 120 and a stop at
    // 100, the chunk list starts at 120.
    payload.set_position(end);
    manifest.meta = std::move(meta).value();
  }

  VMP_INFO(kLog, "\nReading chunk list starting at position: {} (0x{})", payload.position(),
           log::Hex{payload.position()});
  VMP_TRY(manifest.chunk_list, types::parse_chunk_list(payload));

  VMP_INFO(kLog, "\nReading file list starting at position: {} (0x{})", payload.position(),
           log::Hex{payload.position()});
  // The dereference holds because a failed chunk list has already returned.
  VMP_TRY(manifest.file_list, types::parse_file_list(payload, *manifest.chunk_list));
  return manifest;
}

Result<model::Manifest> parse_binary_manifest(support::Bytes input) {
  VMP_INFO(kLog, "Processing as binary manifest format");
  VMP_TRY(LoadedPayload loaded, load_payload(input));
  // When nothing was inflated, the records view `input` itself, so it must outlive the manifest.
  VMP_TRY(model::Manifest manifest, read_sections(loaded.payload));
  manifest.header = std::move(loaded.header);
  // The records view the payload: the Manifest keeps the inflated bytes.
  manifest.bytes.payload = std::move(loaded.inflated);
  return manifest;
}

}  // namespace vorlen_manifests_parser::load

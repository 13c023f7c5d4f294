#include "types/file.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "support/log.hpp"
#include "types/chunk.hpp"
#include "types/section.hpp"

namespace vorlen_manifests_parser::types {

using model::ChunkDataList;
using model::ChunkPart;
using model::FileManifest;
using model::FileManifestList;

namespace {
constexpr auto kTarget = log::targets::kFile;
using log::Hex;

constexpr uint32_t kMaxFileCount = 1000000;
constexpr uint32_t kMaxPartCount = 10000;
// Filename and link-target lengths, SHA-1, flags, tag count, part count.
constexpr uint64_t kMinFileBytes = 4 + 4 + 20 + 1 + 4 + 4;

struct PartTotals {
  uint64_t parts = 0;
  uint64_t bytes = 0;
};

// Reads one file's parts into the list's storage and gives how many it
// kept. Damage ends the file's parts, never the parse: the next file's count
// is read from wherever the failed read stopped.
Result<uint32_t> read_file_parts(parser::ManifestReader& r, const ChunkDataList& chunks, size_t j,
                                 FileManifest& file, std::vector<ChunkPart>& storage,
                                 PartTotals& totals) {
  VMP_TRY(const uint32_t n, r.read_u32());
  VMP_DEBUG(kTarget, "File {}: Reading {} chunk parts at position {}", j, n, r.position());
  if (n > kMaxPartCount) {
    // The part bytes are not stepped over: an implausible count says nothing
    // reliable about how many bytes follow.
    VMP_DEBUG(kTarget, "   Warning: Invalid chunk count ({}) for file {} at position {}, skipping.",
              n, j, r.position());
    return 0u;
  }
  if (n == 0) {
    VMP_DEBUG(kTarget, "   Warning: No valid chunks found for file {}, skipping.", j);
    return 0u;
  }

  const size_t first = storage.size();
  const model::GuidMap& lookup = chunks.chunk_lookup;
  const uint8_t* const base = r.bytes().data();
  uint64_t sum = 0;
  // The lookup's slots are spread over more memory than the cache holds: the
  // GUIDs of a group of whole parts are hashed and their slots fetched before
  // the first of them is needed, so the misses overlap.
  constexpr uint32_t kGroup = 8;
  uint64_t hashes[kGroup];
  uint32_t hashed = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (k % kGroup == 0) {
      hashed = static_cast<uint32_t>(
          std::min<uint64_t>({kGroup, n - k, r.remaining() / kChunkPartBytes}));
      for (uint32_t g = 0; g < hashed; ++g) {
        model::Guid guid;
        std::memcpy(guid.bytes.data(), base + r.position() + kChunkPartBytes * g + 4, 16);
        hashes[g] = lookup.hash(guid);
        lookup.prefetch(hashes[g]);
      }
    }
    const uint64_t at = r.position();
    Result<ChunkPart> part = k % kGroup < hashed ? read_chunk_part(r, chunks, hashes[k % kGroup])
                                                 : read_chunk_part(r, chunks);
    if (!part.ok()) {
      VMP_DEBUG(kTarget,
                "   Warning: Failed to read chunk part {} for file {}: {}. Skipping remaining "
                "chunks.",
                k, j, part.error().text());
      if (k == 0) VMP_DEBUG(kTarget, "   Warning: No valid chunks found for file {}, skipping.", j);
      break;
    }
    if (k == 0 || k == n - 1) {
      VMP_DEBUG(kTarget, "  Chunk part {}: size={}, offset={}, parent={} (at pos {})", k,
                part->size, part->offset, part->parent_guid.text(), at);
    }
    sum += part->size;
    storage.push_back(part.value());
  }
  const auto kept = static_cast<uint32_t>(storage.size() - first);
  file.file_size = sum;
  totals.parts += kept;
  totals.bytes += sum;
  return kept;
}

// Element arrays, MIME types and trailers. Nothing here fails the parse: a
// cut ends the pass it happens in and leaves the remaining MIME types empty.
void read_version2(parser::ManifestReader& r, FileManifestList& list) {
  std::vector<FileManifest>& files = list.file_manifest_list;
  for (size_t j = 0; j < files.size(); ++j) {
    Result<uint32_t> elements = r.read_u32();
    if (!elements.ok()) {
      VMP_DEBUG(kTarget,
                "Warning: Failed to read array size for file {}: {}. Stopping version 2+ "
                "parsing.",
                j, elements.error().text());
      VMP_DEBUG(kTarget,
                "Note: Version 2+ specific data parsing was incomplete due to EOF, but this is "
                "acceptable for corrupted/truncated manifests.");
      return;
    }
    r.skip(uint64_t{16} * elements.value());
  }
  for (size_t k = 0; k < files.size(); ++k) {
    Result<model::Text> mime = r.read_string();
    if (!mime.ok()) {
      VMP_DEBUG(kTarget,
                "Warning: Failed to read MIME type for file {}: {}. Stopping MIME type parsing.", k,
                mime.error().text());
      break;
    }
    files[k].mime_type = mime.value();
  }
  // The trailer carries nothing we expose; it is the last thing in the body.
  r.skip(uint64_t{32} * files.size());
}
}  // namespace

Result<FileManifestList> parse_file_list(parser::ManifestReader& payload,
                                         const ChunkDataList& chunks) {
  const uint64_t start = payload.position();
  VMP_DEBUG(kTarget, "\nReading file list at position: {} (0x{})", start, Hex{start});
  FileManifestList list;
  VMP_TRY(list.data_size, payload.read_u32());
  VMP_DEBUG(kTarget, "  Data size: {} (0x{})", list.data_size, Hex{list.data_size});
  VMP_CHECK(check_section_size(list.data_size));
  VMP_TRY(list.data_version, payload.read_u8());
  VMP_DEBUG(kTarget, "  Data version: {} (0x{})", list.data_version, Hex{list.data_version});
  if (list.data_version > 2) {
    return ParseError::invalid_data(
        log::format("Invalid data version: {} (0x{}). Must be 0, 1, or 2", list.data_version,
                    Hex{list.data_version}));
  }
  VMP_TRY(list.count, payload.read_u32());
  VMP_DEBUG(kTarget, "  Count: {} (0x{})", list.count, Hex{list.count});

  // Unlike the other sections, the body is the full declared size counted
  // from after the three leading fields.
  const support::Bytes body = payload.read_bytes(list.data_size);
  if (body.size() < list.data_size) {
    VMP_DEBUG(kTarget,
              "Warning: Expected {} bytes but only {} bytes available. Using available data.",
              list.data_size, body.size());
  }
  VMP_DEBUG(kTarget, "FileManifestList: using limited reader with {} bytes", list.data_size);
  if (list.count > kMaxFileCount) {
    return ParseError::invalid_data("File count exceeds reasonable limit");
  }
  parser::ManifestReader r(body);

  std::vector<FileManifest>& files = list.file_manifest_list;
  files.reserve(static_cast<size_t>(std::min<uint64_t>(list.count, r.remaining() / kMinFileBytes)));

  VMP_DEBUG(kTarget, "\nReading filenames...");
  for (uint32_t i = 0; i < list.count; ++i) {
    VMP_TRY(const model::Text name, r.read_string());
    files.emplace_back().filename = name;
  }
  VMP_DEBUG(kTarget, "\nReading symlink targets...");
  for (FileManifest& f : files) {
    VMP_TRY(f.symlink_target, r.read_string());
  }
  VMP_DEBUG(kTarget, "\nReading file hashes...");
  for (size_t i = 0; i < files.size(); ++i) {
    const support::Bytes got = r.read_bytes(20);
    // Zero-padded; the flags column then reports the shortage.
    if (got.size() < 20) {
      VMP_DEBUG(kTarget, "Warning: Expected 20 bytes for SHA hash but got {} bytes for file {}",
                got.size(), i);
    }
    std::copy(got.begin(), got.end(), files[i].sha_hash.bytes.begin());
  }
  VMP_DEBUG(kTarget, "\nReading file meta flags...");
  for (FileManifest& f : files) {
    VMP_TRY(f.file_meta_flags, r.read_u8());
  }
  // Each file's run in the list's storage is known once its column is read;
  // the views are set after the last column, when the storage moves no more.
  std::vector<uint32_t> tag_counts(files.size());
  std::vector<uint32_t> part_counts(files.size());
  VMP_DEBUG(kTarget, "\nReading install tags...");
  for (size_t i = 0; i < files.size(); ++i) {
    VMP_TRY(tag_counts[i], r.append_string_list(list.tag_storage));
  }
  VMP_DEBUG(kTarget, "\nReading chunk parts...");
  // Room for as many parts as the rest of the body could hold: an address
  // range only, as pages are taken when written.
  list.part_storage.reserve(static_cast<size_t>(r.remaining() / kChunkPartBytes));
  PartTotals totals;
  for (size_t j = 0; j < files.size(); ++j) {
    VMP_TRY(part_counts[j], read_file_parts(r, chunks, j, files[j], list.part_storage, totals));
  }
  if (list.data_version == 2) {
    VMP_DEBUG(kTarget, "\nReading version 2+ specific data...");
    read_version2(r, list);
  }
  const model::Text* tag = list.tag_storage.data();
  const ChunkPart* part = list.part_storage.data();
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].install_tags = std::span<const model::Text>(tag, tag_counts[i]);
    files[i].chunk_parts = std::span<const ChunkPart>(part, part_counts[i]);
    tag += tag_counts[i];
    part += part_counts[i];
  }
  VMP_DEBUG(kTarget, "Total chunk parts: {}, Total chunk size: {} bytes", totals.parts,
            totals.bytes);
  VMP_DEBUG(kTarget, "FileManifestList parsing completed successfully");
  return list;
}

}  // namespace vorlen_manifests_parser::types

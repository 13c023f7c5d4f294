#include "types/file.hpp"

#include <algorithm>
#include <cstring>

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
constexpr uint64_t kMinPartBytes = 28;

struct PartTotals {
  uint64_t parts = 0;
  uint64_t bytes = 0;
};

// The parts of one file when all n of them lie inside the body and nothing
// is logged: the bounds are checked once, not per field. Only an unknown
// parent can stop it, and it leaves the reader where read_chunk_part would
// have, just past that part's GUID.
void read_whole_parts(parser::ManifestReader& r, const ChunkDataList& chunks, uint32_t n,
                      std::vector<ChunkPart>& out, uint64_t& sum) {
  const uint8_t* const base = r.bytes().data();
  const model::GuidMap& lookup = chunks.chunk_lookup;
  uint64_t at = r.position();
  // Hashed and prefetched a group ahead: the lookup's slots are spread over
  // more memory than the cache holds, and the misses then overlap.
  constexpr uint32_t kGroup = 8;
  uint64_t hashes[kGroup];
  for (uint32_t first = 0; first < n; first += kGroup) {
    const uint32_t count = std::min(kGroup, n - first);
    for (uint32_t k = 0; k < count; ++k) {
      model::Guid guid;
      std::memcpy(guid.bytes.data(), base + at + kMinPartBytes * k + 4, 16);
      hashes[k] = lookup.hash(guid);
      lookup.prefetch(hashes[k]);
    }
    for (uint32_t k = 0; k < count; ++k, at += kMinPartBytes) {
      const uint8_t* p = base + at;
      ChunkPart& part = out.emplace_back();
      part.data_size = parser::load_u32_le(p);
      std::memcpy(part.parent_guid.bytes.data(), p + 4, 16);
      const std::optional<uint32_t> index = lookup.find(part.parent_guid, hashes[k]);
      if (!index) {
        out.pop_back();
        r.set_position(at + 20);
        return;
      }
      part.offset = parser::load_u32_le(p + 20);
      part.size = parser::load_u32_le(p + 24);
      if (*index < chunks.elements.size()) part.chunk = *index;
      sum += part.size;
    }
  }
  r.set_position(at);
}

// Reads one file's parts. Damage ends the file's parts, never the parse: the
// next file's count is read from wherever the failed read stopped.
Status read_file_parts(parser::ManifestReader& r, const ChunkDataList& chunks, size_t j,
                       FileManifest& file, PartTotals& totals) {
  VMP_TRY(uint32_t n, r.read_u32());
  VMP_DEBUG(kTarget, "File {}: Reading {} chunk parts at position {}", j, n, r.position());
  if (n > kMaxPartCount) {
    // The part bytes are not stepped over: an implausible count says nothing
    // reliable about how many bytes follow.
    VMP_DEBUG(kTarget, "   Warning: Invalid chunk count ({}) for file {} at position {}, skipping.",
              n, j, r.position());
    return ok_status();
  }
  if (n == 0) {
    VMP_DEBUG(kTarget, "   Warning: No valid chunks found for file {}, skipping.", j);
    return ok_status();
  }

  file.chunk_parts.reserve(
      static_cast<size_t>(std::min<uint64_t>(n, r.remaining() / kMinPartBytes)));
  uint64_t sum = 0;
  if (!log::enabled(log::Level::Debug) && r.remaining() >= kMinPartBytes * n) {
    read_whole_parts(r, chunks, n, file.chunk_parts, sum);
    n = 0;  // done: skip the general loop below
  }
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t at = r.position();
    Result<ChunkPart> part = read_chunk_part(r, chunks);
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
    file.chunk_parts.push_back(std::move(part).value());
  }
  file.file_size = sum;
  totals.parts += file.chunk_parts.size();
  totals.bytes += sum;
  return ok_status();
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
    Result<std::string> mime = r.read_string();
    if (!mime.ok()) {
      VMP_DEBUG(kTarget,
                "Warning: Failed to read MIME type for file {}: {}. Stopping MIME type parsing.", k,
                mime.error().text());
      break;
    }
    files[k].mime_type = std::move(mime).value();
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
    VMP_TRY(std::string name, r.read_string());
    files.emplace_back().filename = std::move(name);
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
  VMP_DEBUG(kTarget, "\nReading install tags...");
  for (FileManifest& f : files) {
    VMP_TRY(f.install_tags, r.read_string_list());
  }
  VMP_DEBUG(kTarget, "\nReading chunk parts...");
  PartTotals totals;
  for (size_t j = 0; j < files.size(); ++j) {
    VMP_CHECK(read_file_parts(r, chunks, j, files[j], totals));
  }
  if (list.data_version == 2) {
    VMP_DEBUG(kTarget, "\nReading version 2+ specific data...");
    read_version2(r, list);
  }
  VMP_DEBUG(kTarget, "Total chunk parts: {}, Total chunk size: {} bytes", totals.parts,
            totals.bytes);
  VMP_DEBUG(kTarget, "FileManifestList parsing completed successfully");
  return list;
}

}  // namespace vorlen_manifests_parser::types

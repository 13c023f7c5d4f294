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

// Walks the part column ahead of the reader as if it were sound, hashing each
// part's GUID and fetching its lookup slot, so that the slot is in cache by
// the time the reader gets to the part: the slots are spread over more memory
// than the cache holds. It only ever gives hashes: when damage sends the
// reader elsewhere, positions stop matching and the walk starts again from
// the reader.
class PartsAhead {
 public:
  PartsAhead(const parser::ManifestReader& r, const model::GuidMap& lookup)
      : base_(r.bytes().data()), end_(r.bytes().size()), lookup_(lookup) {}

  // The hash of the GUID of the part at `pos`, which is one of the `left`
  // parts still to read of its file, with `files_after` files after it.
  uint64_t hash_at(uint64_t pos, uint32_t left, size_t files_after) {
    if (ring_count_ == 0 || ring_[ring_head_].pos != pos) {
      ring_count_ = 0;
      at_ = pos;
      left_ = left;
      files_left_ = files_after;
      stopped_ = false;
      fill();
    }
    if (ring_count_ == 0 || ring_[ring_head_].pos != pos) {
      // Only for a part the walk could not take; the caller has 28 bytes.
      model::Guid guid;
      std::memcpy(guid.bytes.data(), base_ + pos + 4, 16);
      return lookup_.hash(guid);
    }
    const uint64_t h = ring_[ring_head_].hash;
    ring_head_ = (ring_head_ + 1) % kDistance;
    --ring_count_;
    fill();
    return h;
  }

 private:
  static constexpr size_t kDistance = 16;
  struct Entry {
    uint64_t pos;
    uint64_t hash;
  };

  void fill() {
    while (!stopped_ && ring_count_ < kDistance) {
      if (left_ == 0) {
        if (files_left_ == 0 || end_ - at_ < 4) {
          stopped_ = true;
          break;
        }
        const uint32_t n = parser::load_u32_le(base_ + at_);
        at_ += 4;
        --files_left_;
        left_ = n > kMaxPartCount ? 0 : n;
        continue;
      }
      if (end_ - at_ < ChunkPart::kBytes) {
        stopped_ = true;
        break;
      }
      model::Guid guid;
      std::memcpy(guid.bytes.data(), base_ + at_ + 4, 16);
      const uint64_t h = lookup_.hash(guid);
      lookup_.prefetch(h);
      ring_[(ring_head_ + ring_count_) % kDistance] = Entry{at_, h};
      ++ring_count_;
      at_ += ChunkPart::kBytes;
      --left_;
    }
  }

  const uint8_t* base_;
  uint64_t end_;
  const model::GuidMap& lookup_;
  Entry ring_[kDistance]{};
  size_t ring_head_ = 0;
  size_t ring_count_ = 0;
  uint64_t at_ = 0;    // where the walk reads next
  uint32_t left_ = 0;  // parts of the current file the walk has yet to take
  size_t files_left_ = 0;
  bool stopped_ = true;
};

// Reads one file's parts into the list's storage and gives how many it
// kept. Damage ends the file's parts, never the parse: the next file's count
// is read from wherever the failed read stopped.
Result<uint32_t> read_file_parts(parser::ManifestReader& r, const ChunkDataList& chunks, size_t j,
                                 FileManifest& file, std::vector<ChunkPart>& storage,
                                 PartsAhead& ahead, size_t files_after, PartTotals& totals) {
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
  uint64_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t at = r.position();
    const bool whole = r.remaining() >= ChunkPart::kBytes &&
                       take_whole_part(r, chunks, ahead.hash_at(at, n - k, files_after), storage);
    if (!whole) {
      // Cut short or naming an unknown chunk: the reader says which.
      Result<ChunkPart> read = read_chunk_part(r, chunks);
      if (!read.ok()) {
        VMP_DEBUG(kTarget,
                  "   Warning: Failed to read chunk part {} for file {}: {}. Skipping remaining "
                  "chunks.",
                  k, j, read.error().text());
        if (k == 0) {
          VMP_DEBUG(kTarget, "   Warning: No valid chunks found for file {}, skipping.", j);
        }
        break;
      }
      storage.push_back(read.value());
    }
    const ChunkPart& part = storage.back();
    if (k == 0 || k == n - 1) {
      VMP_DEBUG(kTarget, "  Chunk part {}: size={}, offset={}, parent={} (at pos {})", k,
                part.size(), part.offset(), part.parent_guid().text(), at);
    }
    sum += part.size();
  }
  const auto kept = static_cast<uint32_t>(storage.size() - first);
  file.file_size = sum;
  totals.parts += kept;
  totals.bytes += sum;
  return kept;
}

// Room for the parts of every file, from a walk over the part counts that
// assumes no damage: exact for a sound list, and never beyond what the rest
// of the body could hold. Damage only means the storage grows or has room
// to spare.
size_t part_room(const parser::ManifestReader& r, size_t files) {
  const uint8_t* const base = r.bytes().data();
  const uint64_t end = r.bytes().size();
  uint64_t at = r.position();
  uint64_t parts = 0;
  for (size_t j = 0; j < files && end - at >= 4; ++j) {
    const uint32_t n = parser::load_u32_le(base + at);
    at += 4;
    if (n > kMaxPartCount) continue;
    const uint64_t whole = std::min<uint64_t>(n, (end - at) / ChunkPart::kBytes);
    parts += whole;
    at += whole * ChunkPart::kBytes;
    if (whole < n) break;
  }
  return static_cast<size_t>(std::min<uint64_t>(parts, r.remaining() / ChunkPart::kBytes));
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
  list.part_storage.reserve(part_room(r, files.size()));
  PartTotals totals;
  PartsAhead ahead(r, chunks.chunk_lookup);
  for (size_t j = 0; j < files.size(); ++j) {
    VMP_TRY(part_counts[j], read_file_parts(r, chunks, j, files[j], list.part_storage, ahead,
                                            files.size() - j - 1, totals));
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

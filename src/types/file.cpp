#include "types/file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "support/log.hpp"
#include "types/chunk.hpp"
#include "types/section.hpp"

namespace vorlen_manifests_parser::types {

using model::ChunkDataList;
using model::ChunkPart;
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

uint32_t part_size(const uint8_t* stored) {
  return parser::load_u32_le(stored + 24);
}

// The lines for a count that gives file j no parts: zero, or more than a
// file can have. Only the count is stepped over: an implausible count says
// nothing reliable about how many bytes follow.
void log_no_parts(size_t j, uint32_t n, uint64_t after_count) {
  VMP_DEBUG(kTarget, "File {}: Reading {} chunk parts at position {}", j, n, after_count);
  if (n == 0) {
    VMP_DEBUG(kTarget, "   Warning: No valid chunks found for file {}, skipping.", j);
  } else {
    VMP_DEBUG(kTarget, "   Warning: Invalid chunk count ({}) for file {} at position {}, skipping.",
              n, j, after_count);
  }
}

void log_part(uint32_t k, const ChunkPart& part, uint64_t at) {
  VMP_DEBUG(kTarget, "  Chunk part {}: size={}, offset={}, parent={} (at pos {})", k, part.size(),
            part.offset(), part.parent_guid().text(), at);
}

// Files taken together by the part pass: their counts read, and the lookup
// hash of each part taken and its slot fetched, before any part is resolved.
// The slots are spread over more memory than the nearest cache holds, so by
// the time the parts are resolved the slots have arrived.
struct PartBatch {
  static constexpr size_t kParts = 48;
  struct File {
    uint64_t at;  // where its count stands
    uint32_t count;
  };
  std::vector<File> files;
  // The lookup hash of every part of the batch's files, in order: the first
  // `parts` of them. Grown only for a file of more parts than a batch holds.
  std::vector<uint64_t> hashes = std::vector<uint64_t>(kParts);
  size_t parts = 0;
  // Where the file after the batch's stands, and whether the pass ends
  // there, its parts not lying whole in the body.
  uint64_t next = 0;
  bool last = false;
};

// Gathers the files from the one whose count stands at `at`: at least one,
// and more while their parts fit in the batch.
void gather(const uint8_t* base, uint64_t end, uint64_t at, size_t files,
            const model::GuidMap& lookup, PartBatch& batch) {
  batch.files.clear();
  batch.parts = 0;
  batch.last = false;
  while (batch.files.size() < files) {
    if (end - at < 4) {
      batch.last = true;
      break;
    }
    const uint32_t n = parser::load_u32_le(base + at);
    if (n == 0 || n > kMaxPartCount) {
      batch.files.push_back({at, n});
      at += 4;
      continue;
    }
    if ((end - at - 4) / ChunkPart::kBytes < n) {
      batch.last = true;
      break;
    }
    if (batch.parts != 0 && batch.parts + n > PartBatch::kParts) break;
    if (batch.parts + n > batch.hashes.size()) batch.hashes.resize(batch.parts + n);
    uint64_t* const hashes = batch.hashes.data() + batch.parts;
    const uint8_t* part = base + at + 4;
    for (uint32_t k = 0; k < n; ++k, part += ChunkPart::kBytes) {
      hashes[k] = lookup.hash(ChunkPart::guid_at(part));
      lookup.prefetch(hashes[k]);
    }
    batch.parts += n;
    batch.files.push_back({at, n});
    at += 4 + uint64_t{n} * ChunkPart::kBytes;
  }
  batch.next = at;
}

// The part pass for the files whose parts all lie whole in the body and all
// resolve: each file's parts are decoded (by the one decoder) before any of
// its lines is logged, so a file this pass cannot finish is left untouched
// to read_file_parts, from its count on. Gives the first such file (or the
// number of files); the reader stands at its count. Each file's part count
// goes to part_ends, to be summed into ends later.
size_t read_whole_files(parser::ManifestReader& r, const ChunkDataList& chunks, size_t files,
                        model::FileColumns& out, PartTotals& totals) {
  std::vector<uint32_t>& entries = out.part_entries;
  const uint8_t* const base = r.bytes().data();
  const uint64_t end = r.bytes().size();
  const model::GuidMap& lookup = chunks.chunk_lookup;
  const size_t chunk_count = chunks.elements.size();
  PartBatch batch;
  batch.files.reserve(PartBatch::kParts);
  uint64_t at = r.position();
  size_t j = 0;
  while (j < files) {
    gather(base, end, at, files - j, lookup, batch);
    // The batch's entries are written in place, and the list cut back to
    // what was kept.
    size_t kept = entries.size();
    entries.resize(kept + batch.parts);
    const uint64_t* hash = batch.hashes.data();
    for (const PartBatch::File& file : batch.files) {
      const uint32_t n = file.count;
      if (n == 0 || n > kMaxPartCount) {
        log_no_parts(j, n, file.at + 4);
        ++j;
        continue;
      }
      uint32_t* const dst = entries.data() + kept;
      const uint8_t* const stored = base + file.at + 4;
      uint64_t sum = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* const part = stored + uint64_t{k} * ChunkPart::kBytes;
        const std::optional<uint32_t> entry = resolve_part(part, lookup, chunk_count, hash[k]);
        if (!entry) {
          entries.resize(kept);
          r.set_position(file.at);
          return j;
        }
        dst[k] = *entry;
        sum += part_size(part);
      }
      hash += n;
      if (log::enabled(log::Level::Debug)) {
        const model::PartList run(stored, dst, n);
        VMP_DEBUG(kTarget, "File {}: Reading {} chunk parts at position {}", j, n, file.at + 4);
        log_part(0, run.front(), file.at + 4);
        if (n > 1) log_part(n - 1, run.back(), file.at + 4 + uint64_t{n - 1} * ChunkPart::kBytes);
      }
      kept += n;
      out.part_starts[j] = stored;
      out.part_ends[j] = n;
      out.file_sizes[j] = sum;
      totals.parts += n;
      totals.bytes += sum;
      ++j;
    }
    entries.resize(kept);
    at = batch.next;
    if (batch.last) break;
  }
  r.set_position(at);
  return j;
}

// Reads one file's parts, field by field where need be, into the file's
// place in `out`. Damage ends the file's parts, never the parse: the next
// file's count is read from wherever the failed read stopped. The parts kept
// always stand one after another from the first.
Status read_file_parts(parser::ManifestReader& r, const ChunkDataList& chunks, size_t j,
                       model::FileColumns& out, PartTotals& totals) {
  VMP_TRY(const uint32_t n, r.read_u32());
  if (n == 0 || n > kMaxPartCount) {
    log_no_parts(j, n, r.position());
    return ok_status();
  }
  VMP_DEBUG(kTarget, "File {}: Reading {} chunk parts at position {}", j, n, r.position());

  std::vector<uint32_t>& entries = out.part_entries;
  const size_t first = entries.size();
  const uint8_t* const stored = r.bytes().data() + r.position();
  uint64_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t at = r.position();
    const bool whole =
        r.remaining() >= ChunkPart::kBytes &&
        take_whole_part(r, chunks,
                        chunks.chunk_lookup.hash(ChunkPart::guid_at(r.bytes().data() + at)),
                        entries);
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
      entries.push_back(read->entry_code());
    }
    const ChunkPart got = ChunkPart::from_entry(r.bytes().data() + at, entries.back());
    if (k == 0 || k == n - 1) log_part(k, got, at);
    sum += got.size();
  }
  const auto kept = static_cast<uint32_t>(entries.size() - first);
  out.part_starts[j] = stored;
  out.part_ends[j] = kept;
  out.file_sizes[j] = sum;
  totals.parts += kept;
  totals.bytes += sum;
  return ok_status();
}

// Element arrays, MIME types and trailers. Nothing here fails the parse: a
// cut ends the pass it happens in and leaves the remaining MIME types empty.
void read_version2(parser::ManifestReader& r, size_t files, model::FileColumns& out) {
  std::vector<model::Text>& mime_types = out.mime_types;
  mime_types.reserve(files);
  for (size_t j = 0; j < files; ++j) {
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
  for (size_t k = 0; k < files; ++k) {
    model::Text taken;
    if (r.take_string(taken)) {
      mime_types.push_back(taken);
      continue;
    }
    Result<model::Text> mime = r.read_string();
    if (!mime.ok()) {
      VMP_DEBUG(kTarget,
                "Warning: Failed to read MIME type for file {}: {}. Stopping MIME type parsing.", k,
                mime.error().text());
      break;
    }
    mime_types.push_back(mime.value());
  }
  // The trailer carries nothing we expose; it is the last thing in the body.
  r.skip(uint64_t{32} * files);
}

// The fixed-width columns (SHA-1s, flags) are read in place when the records
// are made; their reader steps over them as the field-by-field read would.
// A short SHA-1 column zero-pads the files it does not cover, each logged.
support::Bytes take_sha_column(parser::ManifestReader& r, size_t files) {
  const support::Bytes got = r.read_bytes(uint64_t{20} * files);
  if (log::enabled(log::Level::Debug)) {
    for (size_t i = got.size() / 20; i < files; ++i) {
      const size_t have = i * 20 < got.size() ? got.size() - i * 20 : 0;
      VMP_DEBUG(kTarget, "Warning: Expected 20 bytes for SHA hash but got {} bytes for file {}",
                have, i);
    }
  }
  return got;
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

  // Each column is read in one pass into the list's column for it (or
  // viewed where it lies); the records are made only when asked for.
  model::FileColumns& out = list.file_manifest_list;
  std::vector<model::Text>& names = out.filenames;
  names.reserve(static_cast<size_t>(std::min<uint64_t>(list.count, r.remaining() / kMinFileBytes)));
  VMP_DEBUG(kTarget, "\nReading filenames...");
  for (uint32_t i = 0; i < list.count; ++i) {
    model::Text name;
    if (!r.take_string(name)) {
      VMP_TRY(name, r.read_string());
    }
    names.push_back(name);
  }
  // Every file has a name from here on.
  const size_t files = names.size();
  out.symlink_targets.resize(files);
  VMP_DEBUG(kTarget, "\nReading symlink targets...");
  for (model::Text& link : out.symlink_targets) {
    if (!r.take_string(link)) {
      VMP_TRY(link, r.read_string());
    }
  }
  VMP_DEBUG(kTarget, "\nReading file hashes...");
  out.sha_hashes = take_sha_column(r, files);
  VMP_DEBUG(kTarget, "\nReading file meta flags...");
  if (r.remaining() < files) {
    // The flag of the first file beyond the body fails as a u8 read does.
    r.skip(r.remaining());
    VMP_CHECK(r.read_u8());
  }
  out.meta_flags = r.read_bytes(files);
  out.tag_ends.resize(files);
  VMP_DEBUG(kTarget, "\nReading install tags...");
  for (size_t i = 0; i < files; ++i) {
    uint32_t count = 0;
    if (!r.take_string_list(out.tag_storage, count)) {
      VMP_TRY(count, r.append_string_list(out.tag_storage));
    }
    out.tag_ends[i] = static_cast<uint32_t>(out.tag_storage.size());
  }
  VMP_DEBUG(kTarget, "\nReading chunk parts...");
  PartTotals totals;
  out.part_starts.resize(files);
  out.part_ends.resize(files);
  out.file_sizes.resize(files);
  out.part_entries.reserve(part_room(r, files));
  for (size_t j = read_whole_files(r, chunks, files, out, totals); j < files; ++j) {
    VMP_CHECK(read_file_parts(r, chunks, j, out, totals));
  }
  // The counts become where each file's run of entries ends.
  uint32_t parts_so_far = 0;
  for (uint32_t& e : out.part_ends) {
    parts_so_far += e;
    e = parts_so_far;
  }
  if (list.data_version == 2) {
    VMP_DEBUG(kTarget, "\nReading version 2+ specific data...");
    read_version2(r, files, out);
  }
  VMP_DEBUG(kTarget, "Total chunk parts: {}, Total chunk size: {} bytes", totals.parts,
            totals.bytes);
  VMP_DEBUG(kTarget, "FileManifestList parsing completed successfully");
  return list;
}

}  // namespace vorlen_manifests_parser::types

#include "types/chunk.hpp"

#include <algorithm>
#include <cstring>

#include "support/log.hpp"
#include "types/section.hpp"

namespace vorlen_manifests_parser::types {

using model::ChunkDataList;
using model::ChunkInfo;
using model::ChunkPart;

namespace {
constexpr auto kTarget = log::targets::kChunk;
using log::Hex;

constexpr uint32_t kMaxChunkCount = 1000000;
// GUID, hash, SHA-1, group, window size, file size: what one entry needs of
// the body, so a declared count never reserves more than the body can hold.
constexpr uint64_t kMinChunkBytes = 16 + 8 + 20 + 1 + 4 + 8;

// The GUID column, with each key's lookup bucket fetched some entries ahead:
// the buckets are spread over more memory than the nearest cache holds.
Status read_guids(parser::ManifestReader& r, ChunkDataList& list) {
  constexpr uint32_t kAhead = 8;
  const support::Bytes column = r.read_bytes(uint64_t{16} * list.count);
  const auto whole = static_cast<uint32_t>(column.size() / 16);
  model::GuidMap& lookup = list.chunk_lookup;
  const auto hash_at = [&](uint32_t i) {
    model::Guid g;
    std::memcpy(g.bytes.data(), column.data() + size_t{16} * i, 16);
    return lookup.hash(g);
  };
  uint64_t ahead[kAhead];
  for (uint32_t i = 0; i < std::min(kAhead, whole); ++i) {
    ahead[i] = hash_at(i);
    lookup.prefetch(ahead[i]);
  }
  for (uint32_t i = 0; i < whole; ++i) {
    const uint64_t h = ahead[i % kAhead];
    if (i + kAhead < whole) {
      ahead[i % kAhead] = hash_at(i + kAhead);
      lookup.prefetch(ahead[i % kAhead]);
    }
    ChunkInfo& c = list.elements.emplace_back();
    std::memcpy(c.guid.bytes.data(), column.data() + size_t{16} * i, 16);
    lookup.insert_or_assign(c.guid, i, h);
  }
  if (whole < list.count) {
    const size_t got = column.size() - size_t{16} * whole;
    VMP_DEBUG(kTarget, "Warning: Expected 16 bytes for GUID but got {} bytes for chunk {}", got,
              whole);
    return ParseError::invalid_data(
        log::format("Expected 16 bytes for GUID but got {} bytes for chunk {}", got, whole));
  }
  return ok_status();
}

void read_shas(parser::ManifestReader& r, ChunkDataList& list) {
  for (size_t i = 0; i < list.elements.size(); ++i) {
    const support::Bytes got = r.read_bytes(20);
    // A short take means the body is used up; the zero padding stands in and
    // the group column reports the shortage.
    if (got.size() < 20) {
      VMP_DEBUG(kTarget, "Warning: Expected 20 bytes for SHA hash but got {} bytes for chunk {}",
                got.size(), i);
    }
    std::copy(got.begin(), got.end(), list.elements[i].sha_hash.bytes.begin());
  }
}
// The five columns after the GUIDs, when the body holds all of them: each
// entry filled in one go instead of one walk over the entries per column.
// Nothing can fail then, and the log gets the same lines as column by column.
bool read_whole_columns(parser::ManifestReader& r, ChunkDataList& list) {
  constexpr uint64_t kColumnBytes = 8 + 20 + 1 + 4 + 8;
  const size_t n = list.elements.size();
  if (r.remaining() / kColumnBytes < n) return false;
  VMP_DEBUG(kTarget, "\nReading hashes...");
  VMP_DEBUG(kTarget, "\nReading SHA hashes...");
  VMP_DEBUG(kTarget, "\nReading groups...");
  VMP_DEBUG(kTarget, "\nReading window sizes...");
  VMP_DEBUG(kTarget, "\nReading file sizes...");
  const uint8_t* const hashes = r.bytes().data() + r.position();
  const uint8_t* const shas = hashes + 8 * n;
  const uint8_t* const groups = shas + 20 * n;
  const uint8_t* const windows = groups + n;
  const uint8_t* const sizes = windows + 4 * n;
  for (size_t i = 0; i < n; ++i) {
    ChunkInfo& c = list.elements[i];
    c.hash = parser::load_u64_le(hashes + 8 * i);
    std::memcpy(c.sha_hash.bytes.data(), shas + 20 * i, 20);
    c.group = groups[i];
    c.window_size = parser::load_u32_le(windows + 4 * i);
    c.file_size = parser::load_u64_le(sizes + 8 * i);
  }
  r.skip(kColumnBytes * n);
  return true;
}
}  // namespace

Result<ChunkDataList> parse_chunk_list(parser::ManifestReader& payload) {
  const uint64_t start = payload.position();
  VMP_DEBUG(kTarget, "Reading chunk list at position: {} (0x{})", start, Hex{start});
  ChunkDataList list;
  VMP_TRY(list.data_size, payload.read_u32());
  VMP_DEBUG(kTarget, "  Data size: {} (0x{})", list.data_size, Hex{list.data_size});
  VMP_CHECK(check_section_size(list.data_size));

  const support::Bytes body =
      take_section_body(payload, list.data_size, kTarget, "chunk data", "ChunkDataList");
  parser::ManifestReader r(body);

  VMP_TRY(list.data_version, r.read_u8());
  VMP_DEBUG(kTarget, "  Data version: {} (0x{})", list.data_version, Hex{list.data_version});
  VMP_TRY(list.count, r.read_u32());
  VMP_DEBUG(kTarget, "  Count: {} (0x{})", list.count, Hex{list.count});
  if (list.count > kMaxChunkCount) {
    return ParseError::invalid_data(log::format(
        "Invalid count: {} (0x{}). Must be less than 1,000,000", list.count, Hex{list.count}));
  }

  const size_t room =
      static_cast<size_t>(std::min<uint64_t>(list.count, r.remaining() / kMinChunkBytes));
  list.elements.reserve(room);
  list.chunk_lookup.reserve(room);

  VMP_DEBUG(kTarget, "\nReading GUIDs...");
  VMP_CHECK(read_guids(r, list));
  if (read_whole_columns(r, list)) return list;
  VMP_DEBUG(kTarget, "\nReading hashes...");
  for (ChunkInfo& c : list.elements) {
    VMP_TRY(c.hash, r.read_u64());
  }
  VMP_DEBUG(kTarget, "\nReading SHA hashes...");
  read_shas(r, list);
  VMP_DEBUG(kTarget, "\nReading groups...");
  for (ChunkInfo& c : list.elements) {
    VMP_TRY(c.group, r.read_u8());
  }
  VMP_DEBUG(kTarget, "\nReading window sizes...");
  for (ChunkInfo& c : list.elements) {
    VMP_TRY(c.window_size, r.read_u32());
  }
  VMP_DEBUG(kTarget, "\nReading file sizes...");
  for (ChunkInfo& c : list.elements) {
    VMP_TRY(c.file_size, r.read_u64());
  }
  return list;
}

namespace {

ParseError unknown_parent(const model::Guid& guid) {
  return ParseError::invalid_data("Parent GUID " + guid.text() + " not found in chunk lookup");
}

// A part cut short by the end of the body, read field by field. Fewer than
// 28 bytes remain, so one of the reads fails; which one decides the error
// and where the reader stops.
ParseError cut_part_error(parser::ManifestReader& body, const ChunkDataList& chunks) {
  auto data_size = body.read_u32();
  if (!data_size.ok()) {
    VMP_DEBUG(kTarget, "Failed to read data_size at position {}: {}", body.position(),
              data_size.error().detail());
    return std::move(data_size).error();
  }
  const support::Bytes got = body.read_bytes(16);
  if (got.size() < 16) {
    return ParseError::invalid_data(
        log::format("Expected 16 bytes for GUID but got {} bytes", got.size()));
  }
  model::Guid guid;
  std::copy(got.begin(), got.end(), guid.bytes.begin());
  // Resolved before the offset and size are read: an unknown parent leaves
  // the reader just past the GUID.
  if (!chunks.chunk_lookup.find(guid)) return unknown_parent(guid);
  auto offset = body.read_u32();
  if (!offset.ok()) {
    VMP_DEBUG(kTarget, "Failed to read offset at position {}: {}", body.position(),
              offset.error().detail());
    return std::move(offset).error();
  }
  // 24 of the fewer than 28 bytes are read: the size cannot be whole.
  auto size = body.read_u32();
  VMP_DEBUG(kTarget, "Failed to read size at position {}: {}", body.position(),
            size.error().detail());
  return std::move(size).error();
}

}  // namespace

Result<ChunkPart> read_chunk_part(parser::ManifestReader& body, const ChunkDataList& chunks,
                                  uint64_t guid_hash) {
  const uint8_t* const stored = body.bytes().data() + body.position();
  std::vector<uint32_t> one;
  if (take_whole_part(body, chunks, guid_hash, one)) return ChunkPart::from_entry(stored, one[0]);
  if (body.remaining() < ChunkPart::kBytes) return cut_part_error(body, chunks);
  const model::Guid guid = ChunkPart::guid_at(body.bytes().data() + body.position());
  body.skip(20);  // just past the GUID, as when the part is read field by field
  return unknown_parent(guid);
}

Result<ChunkPart> read_chunk_part(parser::ManifestReader& body, const ChunkDataList& chunks) {
  if (body.remaining() < ChunkPart::kBytes) return cut_part_error(body, chunks);
  const uint8_t* const stored = body.bytes().data() + body.position();
  return read_chunk_part(body, chunks, chunks.chunk_lookup.hash(ChunkPart::guid_at(stored)));
}

}  // namespace vorlen_manifests_parser::types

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

Status read_guids(parser::ManifestReader& r, ChunkDataList& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const support::Bytes got = r.read_bytes(16);
    if (got.size() < 16) {
      VMP_DEBUG(kTarget, "Warning: Expected 16 bytes for GUID but got {} bytes for chunk {}",
                got.size(), i);
      return ParseError::invalid_data(
          log::format("Expected 16 bytes for GUID but got {} bytes for chunk {}", got.size(), i));
    }
    ChunkInfo& c = list.elements.emplace_back();
    std::copy(got.begin(), got.end(), c.guid.bytes.begin());
    list.chunk_lookup.insert_or_assign(c.guid, i);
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

// The one decoder of a part's 28 bytes, for a part that lies whole in the body.
ChunkPart decode_part(const uint8_t* p) {
  ChunkPart part;
  // The stored size is kept as read; a part always spans its 28 bytes.
  part.data_size = parser::load_u32_le(p);
  std::memcpy(part.parent_guid.bytes.data(), p + 4, 16);
  part.offset = parser::load_u32_le(p + 20);
  part.size = parser::load_u32_le(p + 24);
  return part;
}

// A part cut short by the end of the body, read field by field: one of the
// reads fails, and which one decides the error and where the reader stops.
Result<ChunkPart> read_cut_part(parser::ManifestReader& body, const ChunkDataList& chunks) {
  ChunkPart part;
  auto data_size = body.read_u32();
  if (!data_size.ok()) {
    VMP_DEBUG(kTarget, "Failed to read data_size at position {}: {}", body.position(),
              data_size.error().detail());
    return std::move(data_size).error();
  }
  part.data_size = data_size.value();

  const support::Bytes got = body.read_bytes(16);
  if (got.size() < 16) {
    return ParseError::invalid_data(
        log::format("Expected 16 bytes for GUID but got {} bytes", got.size()));
  }
  std::copy(got.begin(), got.end(), part.parent_guid.bytes.begin());
  // Resolved before the offset and size are read: an unknown parent leaves
  // the reader just past the GUID.
  const std::optional<uint32_t> index = chunks.chunk_lookup.find(part.parent_guid);
  if (!index) return unknown_parent(part.parent_guid);

  auto offset = body.read_u32();
  if (!offset.ok()) {
    VMP_DEBUG(kTarget, "Failed to read offset at position {}: {}", body.position(),
              offset.error().detail());
    return std::move(offset).error();
  }
  part.offset = offset.value();
  auto size = body.read_u32();
  if (!size.ok()) {
    VMP_DEBUG(kTarget, "Failed to read size at position {}: {}", body.position(),
              size.error().detail());
    return std::move(size).error();
  }
  part.size = size.value();

  if (*index < chunks.elements.size()) part.chunk = *index;
  return part;
}

}  // namespace

Result<ChunkPart> read_chunk_part(parser::ManifestReader& body, const ChunkDataList& chunks,
                                  uint64_t guid_hash) {
  if (body.remaining() < kChunkPartBytes) return read_cut_part(body, chunks);
  ChunkPart part = decode_part(body.bytes().data() + body.position());
  const std::optional<uint32_t> index = chunks.chunk_lookup.find(part.parent_guid, guid_hash);
  if (!index) {
    body.skip(20);  // just past the GUID, as when the part is read field by field
    return unknown_parent(part.parent_guid);
  }
  body.skip(kChunkPartBytes);
  if (*index < chunks.elements.size()) part.chunk = *index;
  return part;
}

Result<ChunkPart> read_chunk_part(parser::ManifestReader& body, const ChunkDataList& chunks) {
  if (body.remaining() < kChunkPartBytes) return read_cut_part(body, chunks);
  model::Guid guid;
  std::memcpy(guid.bytes.data(), body.bytes().data() + body.position() + 4, 16);
  return read_chunk_part(body, chunks, chunks.chunk_lookup.hash(guid));
}

}  // namespace vorlen_manifests_parser::types

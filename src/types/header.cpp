#include "types/header.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace vorlen_manifests_parser::types {

namespace {
constexpr std::string_view kLog = log::targets::kHeader;
// Headers this long or longer carry the version field.
constexpr int32_t kVersionedHeaderSize = 38;

// The header's fields in order; `kLogged` false for the probe that only
// measures, so that a sink sees each line once per parse.
template <bool kLogged>
Result<model::ManifestHeader> read_header(parser::ManifestReader& reader) {
  model::ManifestHeader h;

  VMP_TRY(const uint32_t magic, reader.read_u32());
  if (magic != kManifestMagic) return ParseError::invalid_data("invalid manifest magic number");

  VMP_TRY(h.header_size, reader.read_i32());
  if constexpr (kLogged) VMP_DEBUG(kLog, "  Header size from file: {}", h.header_size);
  VMP_TRY(h.data_size_uncompressed, reader.read_i32());
  VMP_TRY(h.data_size_compressed, reader.read_i32());

  // A digest cut short by the end of the input is zero-padded; the flags read
  // right after it then reports the short input.
  const support::Bytes digest = reader.read_bytes(h.sha1_hash.bytes.size());
  if constexpr (kLogged) {
    if (digest.size() < h.sha1_hash.bytes.size()) {
      VMP_DEBUG(kLog, "Warning: Expected 20 bytes for SHA hash but got {} bytes", digest.size());
    }
  }
  std::copy(digest.begin(), digest.end(), h.sha1_hash.bytes.begin());
  if constexpr (kLogged) {
    VMP_DEBUG(kLog, "Raw SHA-1 bytes from file: {}", support::byte_list(h.sha1_hash.bytes));
  }

  VMP_TRY(h.stored_as, reader.read_u8());
  if (h.header_size >= kVersionedHeaderSize) {
    VMP_TRY(h.version, reader.read_i32());
  }
  return h;
}

}  // namespace

Result<model::ManifestHeader> parse_header(parser::ManifestReader& reader) {
  return read_header<true>(reader);
}

StoredPayload stored_payload(const model::ManifestHeader& header) {
  const bool compressed = (header.stored_as & kStoredCompressed) != 0;
  return {header.header_size,
          compressed ? header.data_size_compressed : header.data_size_uncompressed};
}

uint64_t binary_extent(std::span<const uint8_t> prefix) {
  if (prefix.size() < kLongestHeader) return UINT64_MAX;
  parser::ManifestReader reader(prefix.first(kLongestHeader));
  const Result<model::ManifestHeader> header = read_header<false>(reader);
  if (!header.ok()) return kLongestHeader;
  const StoredPayload at = stored_payload(header.value());
  if (at.start < 0 || at.size < 0) return kLongestHeader;
  const auto extent = static_cast<uint64_t>(at.start + std::max<int64_t>(at.size, 1));
  return std::max<uint64_t>(extent, kLongestHeader);
}

}  // namespace vorlen_manifests_parser::types

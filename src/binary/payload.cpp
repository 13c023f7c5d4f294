#include "binary/payload.hpp"

#include <array>
#include <optional>

#include "parser/reader.hpp"
#include "support/log.hpp"
#include "support/sha1.hpp"
#include "types/header.hpp"

namespace vorlen_manifests_parser::load {

namespace {

constexpr std::string_view kLog = log::targets::kRoot;
constexpr size_t kPreviewBytes = 16;
// Uncompressed payloads may still hold a zlib stream, always at this offset.
constexpr size_t kEmbeddedStreamOffset = 9;

// Only these three second bytes mark a stream start; other valid zlib headers
// (78 5E and so on) are deliberately not recognised.
bool is_stream_start(uint8_t first, uint8_t second) {
  return first == 0x78 && (second == 0x01 || second == 0x9C || second == 0xDA);
}

// Every offset i with i < size - 2; the last two offsets are never tried.
std::optional<size_t> find_stream_start(support::Bytes stored) {
  for (size_t i = 0; i + 2 < stored.size(); ++i) {
    if (is_stream_start(stored[i], stored[i + 1])) return i;
  }
  return std::nullopt;
}

support::InflateResult inflate_stream(support::Bytes stream, int64_t size_hint) {
  return support::inflate_zlib(stream, size_hint, kMaxInflatedSize);
}

// The payload's digest is checked against the header's only to tell a sink:
// a mismatch is a warning, and nothing of the result, no message and no
// reader position depends on it. Taking it is a pass over the whole payload
// (about a third of a large parse), so it is taken only when a sink would
// get the lines it feeds.
void check_digest(const model::ManifestHeader& header, support::Bytes payload) {
  if (!log::enabled(log::Level::Warn)) return;
  const std::array<uint8_t, 20> digest = support::sha1(payload);
  VMP_DEBUG(kLog, "Payload length: {}", payload.size());
  VMP_DEBUG(kLog, "Payload starts with: {}", support::byte_list(payload, kPreviewBytes));
  VMP_DEBUG(kLog, "Payload SHA-1: {}", support::hex(digest));
  VMP_DEBUG(kLog, "Header SHA-1: {}", header.sha1_hash.text());
  if (digest != header.sha1_hash.bytes) {
    VMP_WARN(kLog, "Warning: Payload SHA-1 does not match header SHA-1");
  }
}

ParseError decompress_failure(const std::string& reason) {
  return ParseError::decompress("decompression failed: " + reason);
}

}  // namespace

Result<LoadedPayload> load_payload(support::Bytes input) {
  parser::ManifestReader header_reader(input);
  VMP_TRY(model::ManifestHeader header, types::parse_header(header_reader));

  const bool compressed = (header.stored_as & types::kStoredCompressed) != 0;
  const auto [start, size] = types::stored_payload(header);
  const auto input_size = static_cast<int64_t>(input.size());
  if (start < 0 || size < 0 || start >= input_size || start + size > input_size) {
    return ParseError::invalid_data("payload out of bounds");
  }
  // Checked after the bounds, so an encrypted manifest that is also cut short
  // reports the bounds.
  if ((header.stored_as & types::kStoredEncrypted) != 0) return ParseError::encrypted();

  const support::Bytes stored =
      input.subspan(static_cast<size_t>(start), static_cast<size_t>(size));
  LoadedPayload out;
  out.payload = stored;

  if (compressed) {
    VMP_INFO(kLog, "Decompressing data...");
    VMP_DEBUG(kLog, "  Compressed size: {}", stored.size());
    VMP_DEBUG(kLog, "  Compressed data starts with: {}", support::byte_list(stored, kPreviewBytes));
    if (const std::optional<size_t> at = find_stream_start(stored)) {
      if (*at == 0) {
        VMP_DEBUG(kLog, "  Found zlib header at start");
      } else {
        VMP_DEBUG(kLog, "  Found zlib header at offset {}", *at);
      }
      VMP_DEBUG(kLog, "  Decompressing from offset {}", *at);
      support::InflateResult inflated =
          inflate_stream(stored.subspan(*at), header.data_size_uncompressed);
      if (!inflated.ok()) {
        VMP_ERROR(kLog, "  Decompression failed: {}", inflated.failure);
        return decompress_failure(inflated.failure);
      }
      VMP_DEBUG(kLog, "  Decompression successful, got {} bytes", inflated.bytes.size());
      out.inflated = std::move(inflated.bytes);
      out.payload = out.inflated.view();
    } else {
      VMP_DEBUG(kLog, "  No zlib header found in compressed data");
    }
  } else if (stored.size() >= kEmbeddedStreamOffset + 2 &&
             is_stream_start(stored[kEmbeddedStreamOffset], stored[kEmbeddedStreamOffset + 1])) {
    const support::Bytes stream = stored.subspan(kEmbeddedStreamOffset);
    VMP_DEBUG(kLog, "  Found zlib header at offset 9 in uncompressed data");
    VMP_DEBUG(kLog, "  Decompressing {} bytes of data", stream.size());
    VMP_DEBUG(kLog, "  Compressed data starts with: {}", support::byte_list(stream, kPreviewBytes));
    // The declared size here is the stored size, so it says nothing about
    // the inflated one.
    support::InflateResult inflated = inflate_stream(stream, -1);
    if (!inflated.ok()) return decompress_failure(inflated.failure);
    out.inflated = std::move(inflated.bytes);
    out.payload = out.inflated.view();
  } else {
    VMP_DEBUG(kLog, "  No zlib header found, treating as uncompressed");
  }

  check_digest(header, out.payload);
  out.header = std::move(header);
  return out;
}

}  // namespace vorlen_manifests_parser::load

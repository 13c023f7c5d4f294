/*
 * Builds manifest files for tests, byte by byte. build_manifest prepares the stored payload first,
 * including any damage to its stream, because the header written ahead of it needs the final
 * length. The sizes, flag and digest then come from the caller's overrides or are derived, and the
 * cut of the whole file is made last.
 */
#include "container_writer.hpp"

#include <zlib.h>

#include <stdexcept>

#include "support/sha1.hpp"

namespace vorlen_manifests_parser::testing {

void put_u8(std::vector<uint8_t>& out, uint8_t v) {
  out.push_back(v);
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first: 0x44BEC00C is written as 0C C0 BE 44.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_i32(std::vector<uint8_t>& out, int32_t v) {
  put_u32(out, static_cast<uint32_t>(v));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data, int level) {
  // `len` goes in as the buffer's capacity, a worst-case bound, and comes back as the real length,
  // hence the resize below.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(len);
  if (compress2(out.data(), &len, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(len);
  return out;
}

std::vector<uint8_t> build_manifest(const ContainerOptions& o, std::span<const uint8_t> payload) {
  std::vector<uint8_t> stored;
  if (o.storage == Storage::Raw) {
    put_bytes(stored, payload);
  } else {
    if (o.storage == Storage::ZlibAtOffset9 && o.junk.empty()) {
      stored.assign(9, 0);
    } else {
      put_bytes(stored, o.junk);
    }
    std::vector<uint8_t> stream = zlib_compress(payload, o.zlib_level);
    if (o.stream_cut_to && *o.stream_cut_to < stream.size()) stream.resize(*o.stream_cut_to);
    // Counts from the end of the stream as already cut: after a cut to 5 bytes, 0 flips index 4.
    if (o.stream_flip_from_end && *o.stream_flip_from_end < stream.size()) {
      stream[stream.size() - 1 - *o.stream_flip_from_end] ^= 0xFF;
    }
    put_bytes(stored, stream);
  }

  const uint8_t stored_as = o.stored_as.value_or(o.storage == Storage::Zlib ? 0x01 : 0x00);
  // Follows the final flag, not `storage`, so raw bytes marked 0x01 declare the payload's length.
  const bool compressed = (stored_as & 0x01) != 0;
  const auto stored_len = static_cast<int32_t>(stored.size());
  // Four 4-byte fields, 20 digest bytes and the flag make 37; the version adds 4.
  const int32_t header_size = o.header_size.value_or(o.with_version ? 41 : 37);

  std::vector<uint8_t> out;
  put_u32(out, o.magic);
  put_i32(out, header_size);
  put_i32(out, o.size_uncompressed.value_or(compressed ? static_cast<int32_t>(payload.size())
                                                       : stored_len));
  put_i32(out, o.size_compressed.value_or(stored_len));
  const std::array<uint8_t, 20> digest = o.sha1.value_or(support::sha1(payload));
  put_bytes(out, digest);
  put_u8(out, stored_as);
  if (o.with_version) put_i32(out, o.version);
  // The sign is tested first, as a negative size would become huge in the cast.
  if (o.pad_header && header_size > 0 && out.size() < static_cast<size_t>(header_size)) {
    out.resize(static_cast<size_t>(header_size), 0);
  }
  put_bytes(out, stored);
  put_bytes(out, o.trailing);
  if (o.truncate_to && *o.truncate_to < out.size()) out.resize(*o.truncate_to);
  return out;
}

}  // namespace vorlen_manifests_parser::testing

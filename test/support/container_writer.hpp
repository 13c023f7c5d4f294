// Test-support writer: wraps payload bytes into a binary manifest (header +
// stored payload), with every field overridable so tests can build damaged
// containers as easily as valid ones.
//
// Layout written, all little-endian:
//   magic u32 | header size i32 | uncompressed size i32 | compressed size i32 |
//   SHA-1 (20 bytes) | stored-as u8 | version i32 (only when `with_version`) |
//   zero padding up to the header size (when it is larger than the fields) |
//   stored payload | trailing bytes
// A header size smaller than the fields written adds no padding: the payload
// still follows the fields, so the declared offset points into the header.
//
// Stored payload by `storage`:
//   Zlib          junk + zlib stream of `payload` (compressed flag set by default)
//   Raw           `payload` exactly as given (compressed flag clear by default;
//                 set `stored_as` = 0x01 to mark hand-made bytes as compressed)
//   ZlibAtOffset9 junk + zlib stream, compressed flag clear; the junk is 9 zero
//                 bytes unless given (give exactly 9 bytes for the offset-9 layout)
//
// Defaults for the header fields:
//   compressed size   = length of the stored payload
//   uncompressed size = length of `payload` when the compressed flag is set,
//                       length of the stored payload otherwise (the size the
//                       parser uses to cut the payload out always fits)
//   SHA-1             = SHA-1 of `payload` (the bytes the parser should end up with)
//
// Example, a payload truncated inside its zlib stream:
//   ContainerOptions o;
//   o.stream_cut_to = 5;
//   auto file = build_manifest(o, payload);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlen_manifests_parser::testing {

inline constexpr uint32_t kTestManifestMagic = 0x44BEC00C;

enum class Storage { Zlib, Raw, ZlibAtOffset9 };

struct ContainerOptions {
  uint32_t magic = kTestManifestMagic;
  // Default 41 with a version, 37 without.
  std::optional<int32_t> header_size;
  std::optional<int32_t> size_uncompressed;
  std::optional<int32_t> size_compressed;
  // Default: SHA-1 of the payload passed to build_manifest.
  std::optional<std::array<uint8_t, 20>> sha1;
  // Default: 0x01 for Zlib, 0x00 otherwise.
  std::optional<uint8_t> stored_as;
  bool with_version = true;
  // Zero-fill from the last field up to a larger header size; turn off for
  // huge declared sizes that should not cost memory.
  bool pad_header = true;
  int32_t version = 21;

  Storage storage = Storage::Zlib;
  // zlib level: 1 gives the stream header 78 01, 6 gives 78 9C, 9 gives 78 DA.
  int zlib_level = 6;
  // Bytes stored before the zlib stream (Zlib and ZlibAtOffset9 only).
  std::vector<uint8_t> junk;
  // Damage to the zlib stream, applied before the sizes are computed:
  // cut it to this many bytes ...
  std::optional<size_t> stream_cut_to;
  // ... and/or XOR 0xFF into the byte this far from its end (0 = the last
  // Adler-32 byte).
  std::optional<size_t> stream_flip_from_end;

  // Bytes after the stored payload, outside every declared size.
  std::vector<uint8_t> trailing;
  // Cut the finished file to this many bytes (applied last).
  std::optional<size_t> truncate_to;
};

std::vector<uint8_t> build_manifest(const ContainerOptions& options,
                                    std::span<const uint8_t> payload);

// A complete zlib stream of `data` at `level`.
std::vector<uint8_t> zlib_compress(std::span<const uint8_t> data, int level = 6);

// Little-endian appenders, for hand-made fixtures.
void put_u8(std::vector<uint8_t>& out, uint8_t v);
void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_i32(std::vector<uint8_t>& out, int32_t v);
void put_u64(std::vector<uint8_t>& out, uint64_t v);
void put_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes);

}  // namespace vorlen_manifests_parser::testing

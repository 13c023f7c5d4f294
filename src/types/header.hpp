// The fixed little-endian header of a binary manifest.
#pragma once

#include <cstdint>
#include <span>

#include "model/header.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

inline constexpr uint32_t kManifestMagic = 0x44BEC00C;
inline constexpr uint8_t kStoredCompressed = 0x01;
inline constexpr uint8_t kStoredEncrypted = 0x02;

// The longest header parse_header reads (the versioned one).
inline constexpr size_t kLongestHeader = 41;

// Reads the header from a reader at offset 0 of the whole input.
Result<model::ManifestHeader> parse_header(parser::ManifestReader& reader);

// Where the header says its stored payload lies: from `start`, `size` bytes
// (the compressed size when it is stored compressed). Either may be negative.
struct StoredPayload {
  int64_t start = 0;
  int64_t size = 0;
};
StoredPayload stored_payload(const model::ManifestHeader& header);

// How far into an input the parse of a binary manifest can ever look, judged
// from its first kLongestHeader bytes: up to the end of the stored payload
// (one byte past its start when it is empty, which the bounds check needs),
// or the header alone when the header already decides the outcome (another
// magic, a negative start or size). Reading an input only this far gives the
// same outcome as reading every byte. A shorter prefix decides nothing:
// UINT64_MAX.
uint64_t binary_extent(std::span<const uint8_t> prefix);

}  // namespace vorlen_manifests_parser::types

// The fixed little-endian header of a binary manifest.
#pragma once

#include <cstdint>

#include "model/header.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

inline constexpr uint32_t kManifestMagic = 0x44BEC00C;
inline constexpr uint8_t kStoredCompressed = 0x01;
inline constexpr uint8_t kStoredEncrypted = 0x02;

// Reads the header from a reader at offset 0 of the whole input.
Result<model::ManifestHeader> parse_header(parser::ManifestReader& reader);

}  // namespace vorlen_manifests_parser::types

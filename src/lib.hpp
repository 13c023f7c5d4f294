// The single parse entry: bytes of one manifest, binary or JSON, to a Manifest.
#pragma once

#include <cstdint>
#include <vector>

#include "model/manifest.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser {

// What the entry returns, under the name callers of the library use.
using model::Manifest;

// The Manifest's records view the bytes they were read from. This form takes
// the input over, so the Manifest holds everything it views.
Result<Manifest> parse_manifest(std::vector<uint8_t> bytes);
// Same, over bytes the caller keeps alive, unchanged, for as long as the
// Manifest lives.
Result<Manifest> parse_manifest(support::Bytes bytes);

}  // namespace vorlen_manifests_parser

// The binary route: the payload, then the three sections in their order, each
// with its own failure policy.
#pragma once

#include "model/manifest.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace vorlen_manifests_parser::load {

// A failed metadata section is dropped and the manifest goes on without it;
// the chunk list and the file list must parse. `input` is the whole manifest.
Result<model::Manifest> parse_binary_manifest(support::Bytes input);

// The sections of a final payload, in their order and with that policy; the
// header is left as made. The records view `final_payload`, which must
// outlive them.
Result<model::Manifest> read_sections(support::Bytes final_payload);

}  // namespace vorlen_manifests_parser::load

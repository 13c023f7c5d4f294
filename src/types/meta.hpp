// The metadata section: the build as a whole.
#pragma once

#include "model/meta.hpp"
#include "parser/reader.hpp"
#include "support/result.hpp"

namespace vorlen_manifests_parser::types {

// Reads the section from the payload reader at the section start. On return
// the reader stands past the body it took, whatever the outcome.
Result<model::ManifestMeta> parse_meta(parser::ManifestReader& payload);

}  // namespace vorlen_manifests_parser::types

// Reads a JSON manifest document straight into its records, with no tree in
// between: keys are matched after their escapes are decoded, unknown members
// are skipped, and every failure names the place where reading stopped.
#pragma once

#include <string_view>

#include "support/result.hpp"
#include "types/json_manifest.hpp"

namespace vorlen_manifests_parser::json {

// Failures are InvalidData "JSON parsing error: {message} at line L column C",
// the position being the last byte consumed (see json/reader.hpp): the closing
// brace for a missing field, the key's closing quote for a duplicate, the last
// byte of the offending value for a wrong type, the closing bracket for a short
// array and the comma that starts an extra element for a long one.
Result<types::JsonManifest> read_manifest_document(std::string_view text);

}  // namespace vorlen_manifests_parser::json

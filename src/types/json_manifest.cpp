// Placeholder until the JSON route lands: nothing is recognised as JSON.
#include "types/json_manifest.hpp"

#include "lib.hpp"

namespace vorlen_manifests_parser::types {

bool is_json_manifest(support::Bytes) { return false; }
Result<JsonManifest> read_json_manifest(std::string_view) {
  return ParseError::invalid_data("JSON parsing error: not implemented");
}
Result<Manifest> convert_json_manifest(JsonManifest) {
  return ParseError::invalid_data("JSON parsing error: not implemented");
}
Result<Manifest> parse_json_manifest(support::Bytes) {
  return ParseError::invalid_data("JSON parsing error: not implemented");
}

}  // namespace vorlen_manifests_parser::types

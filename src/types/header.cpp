// Placeholder until the header parser lands.
#include "types/header.hpp"

namespace vorlen_manifests_parser::types {
Result<ManifestHeader> parse_header(parser::ManifestReader&) {
  return ParseError::invalid_data("not implemented");
}
}  // namespace vorlen_manifests_parser::types

// Placeholder until the section parser lands.
#include "types/meta.hpp"

namespace vorlen_manifests_parser::types {
Result<ManifestMeta> parse_meta(parser::ManifestReader&) {
  return ParseError::invalid_data("not implemented");
}
}  // namespace vorlen_manifests_parser::types

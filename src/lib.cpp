// Placeholder until payload extraction and assembly land.
#include "lib.hpp"

namespace vorlen_manifests_parser {
Result<LoadedPayload> load_payload(support::Bytes) { return ParseError::invalid_data("not implemented"); }
Result<Manifest> parse_manifest(support::Bytes) { return ParseError::invalid_data("not implemented"); }
Result<Manifest> parse_manifest(std::vector<uint8_t> bytes) {
  return parse_manifest(support::Bytes(bytes));
}
}  // namespace vorlen_manifests_parser

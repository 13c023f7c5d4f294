// Arbitrary bytes through the single parse entry, as the exports hand them over.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "types/json_manifest.hpp"

using namespace vorlen_manifests_parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::log_for(size);
  const support::Bytes input(data, size);
  const bool json = types::is_json_manifest(input);
  auto result = parse_manifest(std::vector<uint8_t>(data, data + size));
  if (result.ok()) {
    fuzzing::check_manifest(result.value(), !json);
  } else {
    fuzzing::check_error(result.error());
    if (json) VMP_FUZZ_ASSERT(result.error().kind() == ParseError::Kind::InvalidData);
  }
  return 0;
}

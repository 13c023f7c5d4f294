// The JSON route: every input starts with "{", so mutations go to the document
// reader and the conversion instead of dying on the magic number.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "types/json_manifest.hpp"

using namespace vorlen_manifests_parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::log_for(size);
  std::vector<uint8_t> input;
  input.reserve(size + 1);
  if (size == 0 || data[0] != '{') input.push_back('{');
  input.insert(input.end(), data, data + size);

  const bool json = types::is_json_manifest(input);
  const size_t length = input.size();
  auto result = parse_manifest(std::move(input));
  if (result.ok()) {
    VMP_FUZZ_ASSERT(json);
    fuzzing::check_manifest(result.value(), false);
    return 0;
  }
  fuzzing::check_error(result.error());
  const std::string text = result.error().text();
  if (json) {
    VMP_FUZZ_ASSERT(result.error().kind() == ParseError::Kind::InvalidData);
  } else if (length < 4) {
    // Not a JSON manifest, so the binary route reads the magic and fails.
    VMP_FUZZ_ASSERT(std::string_view(text).starts_with("I/O: Expected 4 bytes for u32 but got "));
  } else {
    VMP_FUZZ_ASSERT(text == "invalid data: invalid manifest magic number");
  }
  return 0;
}

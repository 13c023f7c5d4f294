// The bytes are taken as a final payload, so mutations reach the section
// columns without having to get through zlib and the SHA-1. Goes through the
// assembly's own entry for the sections, so the order and the failure policy
// are the ones the parse uses.
#include <cstddef>
#include <cstdint>

#include "binary/assembly.hpp"
#include "check.hpp"

using namespace vorlen_manifests_parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::log_for(size);
  const Result<Manifest> m = load::read_sections(support::Bytes(data, size));
  if (!m.ok()) {
    fuzzing::check_error(m.error());
    return 0;
  }
  fuzzing::check_manifest(m.value(), true);
  return 0;
}

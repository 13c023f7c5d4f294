// The bytes are taken as a final payload, so mutations reach the section
// columns without having to get through zlib and the SHA-1. Runs the section
// parsers in the order and with the failure policy of the assembly.
#include <cstddef>
#include <cstdint>

#include "check.hpp"
#include "parser/reader.hpp"
#include "types/chunk.hpp"
#include "types/file.hpp"
#include "types/meta.hpp"

using namespace vorlen_manifests_parser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::log_for(size);
  parser::ManifestReader payload(support::Bytes(data, size));

  auto meta = types::parse_meta(payload);
  if (meta.ok()) {
    fuzzing::check_meta(meta.value());
    payload.set_position(meta->data_size);
  } else {
    fuzzing::check_error(meta.error());
  }
  VMP_FUZZ_ASSERT(payload.position() <= size || meta.ok());

  auto chunks = types::parse_chunk_list(payload);
  if (!chunks.ok()) {
    fuzzing::check_error(chunks.error());
    return 0;
  }
  fuzzing::check_chunks(chunks.value());

  auto files = types::parse_file_list(payload, chunks.value());
  if (!files.ok()) {
    fuzzing::check_error(files.error());
    return 0;
  }
  fuzzing::check_files(files.value(), chunks.value(), true);
  return 0;
}

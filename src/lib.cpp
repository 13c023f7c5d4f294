#include "lib.hpp"

#include <new>
#include <stdexcept>

#include "binary/assembly.hpp"
#include "types/json_manifest.hpp"

namespace vorlen_manifests_parser {

namespace {

ParseError out_of_memory() {
  return ParseError::io("out of memory");
}

}  // namespace

Result<Manifest> parse_manifest(support::Bytes bytes) {
  // No exception may leave: callers sit on the Node-API boundary.
  try {
    if (std::optional<Result<Manifest>> json = types::try_parse_json_manifest(bytes)) {
      return std::move(*json);
    }
    return load::parse_binary_manifest(bytes);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  } catch (...) {
    return ParseError::io("unexpected internal failure");
  }
}

Result<Manifest> parse_manifest(std::vector<uint8_t> bytes) {
  Result<Manifest> manifest = parse_manifest(support::Bytes(bytes));
  // Moving the vector keeps its bytes where the records view them.
  if (manifest.ok()) manifest->bytes.input = std::move(bytes);
  return manifest;
}

}  // namespace vorlen_manifests_parser

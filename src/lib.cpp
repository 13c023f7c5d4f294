#include "lib.hpp"

#include <new>
#include <stdexcept>

#include "binary/assembly.hpp"
#include "types/json_manifest.hpp"

namespace vorlen_manifests_parser {

namespace {

#if defined(__cpp_exceptions)
ParseError out_of_memory() {
  return ParseError::io("out of memory");
}
#endif

Result<Manifest> parse_either(support::Bytes bytes) {
  if (std::optional<Result<Manifest>> json = types::try_parse_json_manifest(bytes)) {
    return std::move(*json);
  }
  return load::parse_binary_manifest(bytes);
}

}  // namespace

Result<Manifest> parse_manifest(support::Bytes bytes) {
#if !defined(__cpp_exceptions)
  // Without exceptions (the WebAssembly build) a failed allocation traps, and
  // the host makes that the call's outcome.
  return parse_either(bytes);
#else
  // No exception may leave: callers sit on the Node-API boundary.
  try {
    return parse_either(bytes);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  } catch (...) {
    return ParseError::io("unexpected internal failure");
  }
#endif
}

Result<Manifest> parse_manifest(std::vector<uint8_t> bytes) {
  Result<Manifest> manifest = parse_manifest(support::Bytes(bytes));
  // Moving the vector keeps its bytes where the records view them.
  if (manifest.ok()) manifest->bytes.input = std::move(bytes);
  return manifest;
}

}  // namespace vorlen_manifests_parser

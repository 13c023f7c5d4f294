/*
 * Folds a parse's result, or an allocation failure thrown during it, into one variant: index 0
 * holds the manifest, index 1 the error, which one helper builds for all failures.
 */
#include "binding/parse_outcome.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace vorlen_manifests_parser::binding {

namespace {
ParseOutcome failure(const ParseError& error) {
  return ParseOutcome(std::in_place_index<1>, napi_generic_failure, error.text());
}
}  // namespace

ParseOutcome make_parse_outcome(Result<Manifest>&& result) {
  if (result.ok()) return ParseOutcome(std::in_place_index<0>, std::move(result).value());
  return failure(result.error());
}

ParseOutcome read_failure(ParseError&& error) {
  return failure(error);
}

ParseOutcome parse_bytes(std::vector<uint8_t>&& bytes) {
  try {
    return make_parse_outcome(parse_manifest(std::move(bytes)));
  } catch (const std::bad_alloc&) {
    return failure(ParseError::io(IoError::Category::System, "out of memory"));
  } catch (const std::length_error&) {
    // A container asked to grow past its maximum size throws this instead of bad_alloc, so both
    // are reported alike.
    return failure(ParseError::io(IoError::Category::System, "out of memory"));
  }
}

}  // namespace vorlen_manifests_parser::binding

// What a read and a parse give the exported functions: the Manifest, or a
// GenericFailure carrying the ParseError's text.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "binding/napi_util.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

using ParseOutcome = std::variant<Manifest, BindingError>;

ParseOutcome make_parse_outcome(Result<Manifest>&& result);

// Parses bytes the call owns. Never throws: running out of memory in the
// parse gives the I/O failure "out of memory". No Node-API; safe on any thread.
ParseOutcome parse_bytes(std::vector<uint8_t>&& bytes);

// The outcome of a failed file read.
ParseOutcome read_failure(ParseError&& error);

}  // namespace vorlen_manifests_parser::binding

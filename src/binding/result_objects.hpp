// The conversion of a parsed Manifest into JavaScript values. The result's
// shape lives in result_schema.json: the native side below lays the columns
// out in the order that file gives (through the generated result_schema.inc),
// and result_builder.js turns them into the tree.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/errors.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// Everything of a conversion that needs no host: the whole result laid out
// as the builder's columns, and every text it needs, back to back, in the
// order the strings table gets them.
struct PreparedResult {
  std::vector<double> doubles;
  std::vector<uint32_t> words;
  std::string text_bytes;
  // Where each text ends in `text_bytes`; the top bit marks one that is not
  // ASCII.
  std::vector<uint64_t> text_ends;
};

// Lays the manifest out for the builder. Touches no host, so it may run on
// any thread. On success the manifest is released; when it throws
// (std::bad_alloc) the manifest is left as it was.
PreparedResult prepare_result(Manifest& manifest);

// Builds the top-level object from a prepared result, consuming it. The
// first failing host call ends the conversion; what was built so far is left
// to the garbage collector. Runs on the JavaScript thread of `env`.
BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared);

// Both steps at once, on the JavaScript thread of `env`.
BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest);

}  // namespace vorlen_manifests_parser::binding

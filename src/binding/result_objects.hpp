// The whole conversion of a parsed Manifest into JavaScript values, in one
// place: every record's keys, their order and their value kinds live here.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/napi_util.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// Everything of a conversion that needs no host: the lists laid out as the
// builder's columns, and every text they need, back to back, in the order
// the strings table gets them. The header and the metadata stay records;
// they are a handful of values.
struct PreparedResult {
  model::ManifestHeader header;
  std::optional<model::ManifestMeta> meta;
  size_t file_count = 0;
  std::vector<uint64_t> columns;  // `file_count` doubles, then u32 words
  size_t column_bytes = 0;
  std::string text_bytes;
  // Where each text ends in `text_bytes`; the top bit marks one that is not
  // ASCII.
  std::vector<uint64_t> text_ends;
};

// Lays the manifest out for the builder. Touches no host, so it may run on
// any thread. On success the manifest's lists are released and its header
// and metadata moved out; when it throws (std::bad_alloc) the manifest is
// left as it was.
PreparedResult prepare_result(Manifest& manifest);

// Builds the top-level object (`header`, then `meta`, `chunkList` and
// `fileList` when present) from a prepared result, consuming it. The first
// failing host call ends the conversion; what was built so far is left to
// the garbage collector. Runs on the JavaScript thread of `env`.
BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared);

// Both steps at once, on the JavaScript thread of `env`.
BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest);

}  // namespace vorlen_manifests_parser::binding

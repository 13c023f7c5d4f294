// The whole conversion of a parsed Manifest into JavaScript values, in one
// place: every record's keys, their order and their value kinds live here.
#pragma once

#include <node_api.h>

#include "binding/napi_util.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// Builds the top-level object (`header`, then `meta`, `chunkList` and
// `fileList` when present), consuming the record. The first failing host call
// ends the conversion; what was built so far is left to the garbage collector.
// Runs on the JavaScript thread of `env`.
BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest);

}  // namespace vorlen_manifests_parser::binding

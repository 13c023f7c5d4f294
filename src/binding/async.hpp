// parseManifestAsync: the read and the parse run on the module's own runtime,
// and the Promise is settled back on the calling JavaScript thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/errors.hpp"

namespace vorlen_manifests_parser::binding {

// parseManifestAsync(path): a Promise of the manifest object, or of an Error
// object when the file cannot be read or parsed. Argument misuse is thrown
// before any Promise exists.
napi_value parse_manifest_async(napi_env env, napi_callback_info info);

// What a background parse reads: the file at `path`, or `bytes` when given.
// `as_view`: the Promise gets a view holding the manifest (view.hpp) rather
// than its tree.
struct ParseSource {
  std::string path;
  std::optional<std::vector<uint8_t>> bytes;
  bool as_view = false;
};

// Starts a background parse on the runtime; its Promise.
BindingResult<napi_value> start_parse(napi_env env, ParseSource source);

// Takes what settling in slices needs (setImmediate, as it is now) into the
// environment's instance. Called when the module registers.
BindingStatus prepare_settlement(napi_env env);

}  // namespace vorlen_manifests_parser::binding

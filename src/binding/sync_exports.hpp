// The two exports that do all their work on the calling JavaScript thread.
#pragma once

#include <node_api.h>

namespace vorlen_manifests_parser::binding {

// parseManifestSync(path): the manifest object, or a returned Error object.
napi_value parse_manifest_sync(napi_env env, napi_callback_info info);
// parseManifestBuffer(buffer): the same for bytes the caller holds.
napi_value parse_manifest_buffer(napi_env env, napi_callback_info info);

}  // namespace vorlen_manifests_parser::binding

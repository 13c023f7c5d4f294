// The native half of verifyInstall: hashing an install tree off the
// JavaScript thread. Reached from lib/verify.js only, through a
// non-enumerable property of the exports object, so the exports that
// callers see stay the three parse functions.
#pragma once

#include <node_api.h>

namespace vorlen_manifests_parser::binding {

// Defines `verifyFiles` on `exports` (not enumerable). A failure is thrown.
void register_verify_entry(napi_env env, napi_value exports);

}  // namespace vorlen_manifests_parser::binding

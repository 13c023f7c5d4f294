// Manifest views: a parsed Manifest held natively behind a JavaScript handle,
// whose records are built only when asked for (lib/view.js is the class
// callers see).
#pragma once

#include <node_api.h>

#include "binding/errors.hpp"
#include "lib.hpp"

namespace vorlen_manifests_parser::binding {

// A handle object holding `manifest`, freed with the handle or by close.
// JavaScript thread.
BindingResult<napi_value> view_to_js(napi_env env, Manifest&& manifest);

// Defines the non-enumerable `manifestViews` object of native functions on
// the exports. Failures are thrown into the environment.
void register_view_entry(napi_env env, napi_value exports);

}  // namespace vorlen_manifests_parser::binding

// The JavaScript function that turns the flat columns of a converted manifest
// into the result tree. Compiled once per environment and kept for its life.
#pragma once

#include <node_api.h>

#include "binding/napi_util.hpp"

namespace vorlen_manifests_parser::binding {

struct ResultBuilder {
  napi_value build;
  napi_value append;
};

// The builder of `env`, compiling it on first use. JavaScript thread only.
//
// `append(strings, ...texts)` adds texts to the end of the strings array.
// `build(header, meta, strings, columns, fileCount)` makes the tree, where
// `header` and `meta` are finished objects (`meta` may be undefined),
// `strings` an array of every text the lists need, and `columns` an
// ArrayBuffer: `fileCount` doubles (the files' sizes), then u32 words as
// result_objects.cpp writes them.
BindingResult<ResultBuilder> result_builder(napi_env env);

}  // namespace vorlen_manifests_parser::binding

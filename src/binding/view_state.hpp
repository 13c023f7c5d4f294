// What the view's entry points (view.cpp) and its install tools
// (view_tools.cpp) share: the state behind a handle and the reading of
// their arguments.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "binding/errors.hpp"
#include "lib.hpp"
#include "result/columns.hpp"
#include "view/name_index.hpp"

namespace vorlen_manifests_parser::binding::views {

inline constexpr const char* kNotAView = "The argument is not an open manifest view";

struct ViewState {
  Manifest manifest;
  view::NameIndex names;
  // The buffers of the last file laid out alone, kept for the next.
  result::Columns scratch;
  // The builder's fileOne, kept: taking it from the builder's list costs
  // more than the rest of a lookup.
  napi_ref file_one = nullptr;
  // What has been reported to the host as external memory.
  int64_t reported = 0;
};
using view::files_of;

// The call's argument `at`, or undefined.
BindingResult<napi_value> argument(napi_env env, napi_callback_info info, size_t at);
// The view behind `handle`, refused unless it is an open view's handle.
BindingResult<ViewState*> view_of(napi_env env, napi_value handle);
// The view behind the handle in argument 0.
BindingResult<ViewState*> state_of(napi_env env, napi_callback_info info);
BindingResult<uint32_t> index_argument(napi_env env, napi_callback_info info, size_t at);
BindingResult<napi_value> number(napi_env env, double v);
// A Uint8Array of `n` zeroed bytes, and where they are.
BindingResult<napi_value> byte_array(napi_env env, size_t n, uint8_t** data);
// The positions of a selection: `v` (a Uint32Array, each checked against
// `count`), or every position when it is null.
BindingResult<std::vector<uint32_t>> positions(napi_env env, napi_value v, size_t count);

// Opening a view (view_open.cpp): openSync(source), open(source), and
// parseAlone(bytes), the native parse alone.
napi_value open_sync(napi_env env, napi_callback_info info);
napi_value open_async(napi_env env, napi_callback_info info);
napi_value parse_alone(napi_env env, napi_callback_info info);

// The install tools' entry points (view_tools.cpp).
napi_value tag_mask(napi_env env, napi_callback_info info);
napi_value file_names(napi_env env, napi_callback_info info);
napi_value tally(napi_env env, napi_callback_info info);
napi_value file_sizes(napi_env env, napi_callback_info info);
napi_value names_starting(napi_env env, napi_callback_info info);
napi_value tagged_files(napi_env env, napi_callback_info info);
napi_value diff_pairs(napi_env env, napi_callback_info info);
napi_value held_marks(napi_env env, napi_callback_info info);

}  // namespace vorlen_manifests_parser::binding::views

// The conversion of a parsed Manifest into JavaScript values: the columns
// and texts the result layer (result/columns.hpp) lays out become strings and
// an ArrayBuffer here, and result_builder.js turns them into the tree.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/errors.hpp"
#include "lib.hpp"
#include "result/columns.hpp"

namespace vorlen_manifests_parser::binding {

// A result laid out for the builder, ready for any thread to hand over.
struct PreparedResult {
  result::Columns columns;
  // Set for a result prepared on a worker: its buffers are kept for the next
  // one when the conversion is done with them, instead of being freed on the
  // JavaScript thread.
  bool keep_buffers = false;
};

// Lays the manifest out for the builder. Touches no host, so it may run on
// any thread. On success the manifest is released; when it throws
// (std::bad_alloc) the manifest is left as it was.
PreparedResult prepare_result(Manifest& manifest);

// Builds the top-level object from a prepared result, consuming it. The
// first failing host call ends the conversion; what was built so far is left
// to the garbage collector. Runs on the JavaScript thread of `env`.
BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared);

// A conversion done a slice at a time, each slice in a later turn of the event
// loop, so that a large result does not hold the JavaScript thread for long.
// The same checks and the same tree as prepared_to_js. JavaScript thread of
// the env it was started in.
class SlicedConversion {
 public:
  // Takes the prepared result. A result the host cannot hold is refused here:
  // `finished` is then the Error value that is the call's outcome.
  static BindingResult<std::unique_ptr<SlicedConversion>> start(napi_env env,
                                                                PreparedResult&& prepared,
                                                                napi_value* finished);
  SlicedConversion(const SlicedConversion&) = delete;
  SlicedConversion& operator=(const SlicedConversion&) = delete;
  ~SlicedConversion();

  // Converts on for about `budget_ms`; the tree once it is done, else null.
  BindingResult<napi_value> step(double budget_ms);

 private:
  explicit SlicedConversion(napi_env env) : env_(env) {}
  napi_env env_;
  PreparedResult p_;
  napi_ref strings_ = nullptr;
  napi_ref columns_ = nullptr;
  napi_ref state_ = nullptr;
  size_t next_text_ = 0;
  size_t next_byte_ = 0;
  uint32_t double_count_ = 0;
};

// A piece of a result (result/ranges.hpp) handed to the host whole: its
// strings table, its columns as one ArrayBuffer, and the count of doubles
// that lead it, as the builder's functions take them. JavaScript thread.
struct PieceValues {
  napi_value strings;
  napi_value columns;
  napi_value double_count;
};
BindingResult<PieceValues> piece_to_js(napi_env env, const result::Columns& piece);

// Builds the tree of a manifest that stays as it is, on the JavaScript
// thread of `env`: the same checks and tree as manifest_to_js.
BindingResult<napi_value> kept_manifest_to_js(napi_env env, const Manifest& manifest);

// Both steps at once, on the JavaScript thread of `env`.
BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest);

}  // namespace vorlen_manifests_parser::binding

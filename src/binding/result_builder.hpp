// The JavaScript function that turns the flat columns of a converted manifest
// into the result tree (result_builder.js). Compiled once per environment and
// kept in its instance data.
#pragma once

#include <node_api.h>

#include "binding/errors.hpp"

namespace vorlen_manifests_parser::binding {

struct ResultBuilder {
  napi_value build;
  napi_value append;
  napi_value begin;
  napi_value step;
  napi_value heap_room;
  napi_value table;
  napi_value file_block;
  napi_value chunk_block;
  napi_value file_one;
};

// The builder of `env`, compiled when the module registers there (and again
// on use if that failed), so it takes the intrinsics it uses before any other
// code of the environment can replace them. JavaScript thread only.
//
// `table(count)` makes an empty strings array with room for `count` texts,
// and `append(strings, first, ...texts)` puts texts in it from index `first`
// on (without `first`, at its end).
// `build(strings, columns, doubleCount)` makes the tree, where `strings` is
// an array of every text of the result and `columns` an ArrayBuffer:
// `doubleCount` doubles, then u32 words, laid out as result_schema.json says.
// `begin(strings, columns, doubleCount)` and `step(state, budgetMs)` make the
// same tree in slices: each step returns it once done, else undefined.
// `fileBlock(strings, columns, doubleCount)` and `chunkBlock(...)` take a
// piece laid out by result/ranges.hpp and give `{ count, at(k) }`, which
// makes its k-th record afresh on each call. `fileOne(U, F, elements,
// fill, words, ...texts)` makes a file laid out alone, its `words` words in U.
// `heapRoom()` is the JavaScript heap's free room in bytes, -1 when unknown.
BindingResult<ResultBuilder> result_builder(napi_env env);

}  // namespace vorlen_manifests_parser::binding

// The room a layout reserves and the heap its tree is estimated to take,
// both counted from the records by the schema's shapes.
#pragma once

#include <cstdint>

#include "model/manifest.hpp"
#include "result/columns.hpp"

namespace vorlen_manifests_parser::result {

// Room for the whole layout up front, so the columns are written without
// growing.
void reserve(Columns& out, const model::Manifest& m);

// The tree's heap cost from its records, before its texts are known.
uint64_t heap_estimate(const model::Manifest& m);

// Adds the texts' cost to `out.heap_estimate` and finds the longest ASCII
// text.
void add_text_costs(Columns& out);

}  // namespace vorlen_manifests_parser::result

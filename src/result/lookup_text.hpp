// The chunk lookup as the text of a JSON object from each kept GUID text to
// its index, keys in the order the columns list them. A host that cannot
// make property keys itself gets the lookup from its own JSON parser, which
// enters each key in the host's string table once; a store of a plain
// string key into an object looks it up twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "model/chunk.hpp"

namespace vorlen_manifests_parser::result {

// Calls `f(i)` for the index of every entry the lookup keeps, in list
// order: each GUID once, at the index the lookup holds (a repeated GUID's
// last entry).
template <class F>
void each_lookup_entry(const model::ChunkDataList& list, F&& f) {
  // As many keys as entries: every GUID is distinct, each at its own index.
  if (list.chunk_lookup.size() == list.elements.size()) {
    for (size_t i = 0; i < list.elements.size(); ++i) f(static_cast<uint32_t>(i));
    return;
  }
  for (size_t i = 0; i < list.elements.size(); ++i) {
    const std::optional<uint32_t> found = list.chunk_lookup.find(list.elements[i].guid);
    if (found && *found == i) f(static_cast<uint32_t>(i));
  }
}

// The length of the text, in bytes.
size_t lookup_text_size(const model::ChunkDataList& list);
// Writes the text, exactly lookup_text_size(list) bytes, to `out`.
void write_lookup_text(const model::ChunkDataList& list, char* out);

}  // namespace vorlen_manifests_parser::result

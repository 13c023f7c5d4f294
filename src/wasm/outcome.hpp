// What the module's entry points hand back, shared by the parse and the view
// entry points: addresses in the module's memory, and columns pointed at.
#pragma once

#include <cstdint>

#include "result/columns.hpp"
#include "wasm/exports.hpp"

namespace vorlen_manifests_parser::wasm {

// A pointer as the host sees it: an offset into the module's memory.
inline uint32_t address(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Points `o` at the columns and texts of `c`, which must outlive the host's read.
inline void point_at(VmpOutcome& o, const result::Columns& c) {
  o.doubles = address(c.doubles.data());
  o.double_count = static_cast<uint32_t>(c.doubles.size());
  o.words = address(c.words.data());
  o.word_count = static_cast<uint32_t>(c.words.size());
  o.text_bytes = address(c.text_bytes.data());
  o.text_size = static_cast<uint32_t>(c.text_bytes.size());
  o.text_ends = address(c.text_ends.data());
  o.text_count = static_cast<uint32_t>(c.text_ends.size());
}

}  // namespace vorlen_manifests_parser::wasm

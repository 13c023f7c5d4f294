// Pieces of a result laid out on their own, for a reader that builds only
// the records it is asked for. Each piece has the words of the whole
// layout's record at its place, so the builder's record functions read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/manifest.hpp"
#include "result/columns.hpp"

namespace vorlen_manifests_parser::result {

// The header, then the metadata's presence word and record: the first words
// of the whole layout.
Columns lay_out_head(const model::Manifest& manifest, Columns&& reuse = Columns{});

// The chunk list's elements as the whole layout has them: their count, the
// index of their fixed-width block (kNone when there is none), then each
// chunk. Empty elements when the manifest has no chunk list.
Columns lay_out_chunks(const model::Manifest& manifest, Columns&& reuse = Columns{});

// The chunks at `indices` (each below the list's length), in that order,
// laid out as lay_out_chunks lays out all of them.
Columns lay_out_chunks_at(const model::Manifest& manifest, std::span<const uint32_t> indices,
                          Columns&& reuse = Columns{});

// Files [from, to) of the file list (clamped to it): their count, then each
// file as the whole layout has it, its parts naming chunks by index; then
// where each file's words begin, the chunk indices the parts name (in order,
// a run of one index given once) and, last, how many those are.
Columns lay_out_files(const model::Manifest& manifest, size_t from, size_t to,
                      Columns&& reuse = Columns{});

// The files at `indices` (each below the list's length), in that order,
// laid out as lay_out_files lays out a run.
Columns lay_out_files_at(const model::Manifest& manifest, std::span<const uint32_t> indices,
                         Columns&& reuse = Columns{});

}  // namespace vorlen_manifests_parser::result

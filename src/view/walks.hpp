#pragma once

// The install tools' walks over a view's columns, host-free: the binding
// hands in the caller's selections and the memory of the arrays it returns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/manifest.hpp"

namespace vorlen_manifests_parser::view {

// Per file, 1 when it has no install tags or one of `tags`, else 0; `mask`
// holds a byte per file.
void tag_mask(const model::FileColumns& files, const std::unordered_set<std::string>& tags,
              uint8_t* mask);

struct Tally {
  double files_size = 0;
  std::vector<uint32_t> chunks;      // indices, in order of first use
  std::vector<model::Guid> unknown;  // parts' GUIDs the lookup lacks, each once
};

// Over the files at `at` (every file when it is null; `count` positions), in
// order, as planDownload tallies records: each chunk whose mark was `want`
// is marked taken (255) and listed. Nothing when a position names no file
// (the marks up to it are kept as they were changed).
std::optional<Tally> tally(const model::Manifest& m, const uint32_t* at, size_t count,
                           uint8_t* marks, uint32_t want);

// How a pair of files compares, as diffManifests reports it.
constexpr uint8_t kCompared = 1;
constexpr uint8_t kSameFile = 2;
constexpr uint8_t kSameChunks = 4;

// Per position of `news`, the position in `olds` of the file of its name (the
// k-th file of a name with the k-th), or -1, into `pair`; how each pair
// compares into `state`. Both hold news.size() elements; every position is
// one of its list's files.
void pair_by_name(const model::FileColumns& before, std::span<const uint32_t> olds,
                  const model::FileColumns& after, std::span<const uint32_t> news, int32_t* pair,
                  uint8_t* state);

// Per chunk of `nm` (`marks` holds one each, zeroed), 1 when the `fetching`
// files of `nm` use it and the `olds` files of `om` do not, 2 when they use
// it and the old ones do too.
void held_marks(const model::Manifest& nm, std::span<const uint32_t> fetching,
                const model::Manifest& om, std::span<const uint32_t> olds, uint8_t* marks);

// Asks the processor for what laying out file `i` reads, all at once: in a
// large list read out of order each of those is a miss of its own, and
// taken one after another they cost more than the rest of the layout.
// prefetch_file_columns asks only for the columns' entries, which take no
// wait for one another.
void prefetch_file(const model::FileColumns& files, uint32_t i);
void prefetch_file_columns(const model::FileColumns& files, uint32_t i);

// The positions of `at` whose file name, as callers see it, begins with one
// of `prefixes` (UTF-8), where a "/" of a prefix stands for either folder
// separator, "/" or "\\".
std::vector<uint32_t> names_starting(const model::FileColumns& files, std::span<const uint32_t> at,
                                     std::span<const std::string> prefixes);

// The index the chunk lookup gives for a GUID in the form the result shows
// (lower-case, 8-4-4-4-12), or nothing.
std::optional<uint32_t> chunk_of_text(const model::Manifest& m, std::string_view guid);

}  // namespace vorlen_manifests_parser::view

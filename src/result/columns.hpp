// A parsed Manifest laid out as the result builder's input: columns of
// numbers and one list of texts, in the order result_schema.json gives. No
// host is needed for any of it; a host makes strings from the texts, hands
// the columns to the builder, and asks whether the tree fits before it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/manifest.hpp"

namespace vorlen_manifests_parser::result {

// A column word of an absent value.
constexpr uint32_t kNone = 0xffffffff;

// The flags of an entry of `Columns::text_ends`: a text that is not ASCII
// (made from UTF-8), and an ASCII text that also serves as a property key
// (a chunk's GUID, which names the chunk in the lookup).
constexpr uint64_t kNotAscii = uint64_t{1} << 63;
constexpr uint64_t kKey = uint64_t{1} << 62;
constexpr uint64_t kTextFlags = kNotAscii | kKey;

// The longest string the host can make (V8's limit on 64-bit hosts), in
// characters; an ASCII text has one per byte.
constexpr size_t kLongestHostString = (size_t{1} << 29) - 24;

struct Columns {
  std::vector<double> doubles;
  std::vector<uint32_t> words;
  // Every text, back to back, in the order the strings table gets them.
  std::string text_bytes;
  // Where each text ends in `text_bytes`, with its flags above.
  std::vector<uint64_t> text_ends;
  // About how many bytes of JavaScript heap the tree will take, and the
  // longest ASCII text in it.
  uint64_t heap_estimate = 0;
  size_t longest_ascii_text = 0;
};

// Lays `manifest` out. The buffers of `reuse` are cleared and written into,
// so a caller that keeps buffers between results hands them in here. Throws
// std::bad_alloc only; `manifest` is not changed.
Columns lay_out(const model::Manifest& manifest, Columns&& reuse = Columns{});

// Why the host cannot hold the result, or empty when it can: a text beyond
// its longest string, whatever the heap's room.
std::string text_refusal(const Columns& columns);
// Same for a heap with `heap_room` bytes free (negative: the host cannot say,
// and nothing is refused).
std::string heap_refusal(const Columns& columns, double heap_room);

}  // namespace vorlen_manifests_parser::result

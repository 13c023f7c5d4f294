#include "result/sizes.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "result/schema_fields.hpp"

namespace vorlen_manifests_parser::result {

namespace {

// A chunk's GUID as text; the other texts of a chunk have their width in
// the schema.
constexpr size_t kGuidText = 36;
// A file's texts that are made for it alone (its name and its hash); the
// others are shared across files and few.
constexpr size_t kOwnFileTexts = 2;
constexpr size_t kFileHashText = 40;

// A result is refused when its estimate and a quarter more exceed the room
// the old generation can still take: the tree ends up there, and the build
// makes some garbage of its own (the estimate itself is within a few per
// cent of what a kept result holds).
constexpr double kHeapMargin = 1.25;

}  // namespace

// The counts are the texts' usual lengths, with no margin: with one, a burst
// of asynchronous calls left about a result's buffers per worker resident
// after it settled (the allocator kept them), where the regrowth of a
// buffer that comes out a few words short costs only a copy.
void reserve(Columns& out, const model::Manifest& m) {
  size_t words = 32, doubles = 1, texts = 16, bytes = 256;
  if (m.meta) words += m.meta->prereq_ids.size();
  if (m.chunk_list) {
    const size_t n = m.chunk_list->elements.size();
    // Each chunk's words and its index in the lookup.
    words += (schema::k_chunk.words + 1) * n;
    texts += schema::k_chunk.texts * n;
    bytes += (kGuidText + schema::kBlockWidth_chunk) * n;
  }
  if (m.file_list) {
    const model::FileColumns& files = m.file_list->file_manifest_list;
    const size_t n = files.size();
    words += schema::k_file.words * n + files.tag_storage.size() +
             schema::k_part.words * files.part_entries.size();
    for (const model::Text& name : files.filenames) bytes += name.raw().size() + kFileHashText;
    doubles += schema::k_file.doubles * n;
    texts += kOwnFileTexts * n;
  }
  out.words.reserve(words);
  out.doubles.reserve(doubles);
  out.text_ends.reserve(texts);
  out.text_bytes.reserve(bytes);
}

// The rough JavaScript heap cost of the tree (objects of 64-bit hosts: a
// three-word header and a word per property; arrays four words and a
// backing store), counted from the records before they are laid out.
uint64_t heap_estimate(const model::Manifest& m) {
  constexpr uint64_t kWord = 8, kObject = 3 * kWord, kArray = 6 * kWord;
  // A lookup entry: its key's slot and the engine's dictionary entry.
  constexpr uint64_t kLookupEntry = 5 * kWord;
  constexpr uint64_t kChunk = kObject + schema::k_chunk.keys * kWord;
  uint64_t bytes = 0;
  if (m.meta) {
    bytes += kObject + schema::k_meta.keys * kWord + schema::k_meta.lists * kArray +
             kWord * m.meta->prereq_ids.size();
  }
  if (m.chunk_list) {
    const uint64_t n = m.chunk_list->elements.size();
    // The element, its slot in the list and its lookup entry.
    bytes += kArray + n * (kChunk + kWord + kLookupEntry);
  }
  if (m.file_list) {
    const model::FileColumns& files = m.file_list->file_manifest_list;
    bytes += files.size() *
             (kObject + schema::k_file.keys * kWord + kWord + schema::k_file.lists * kArray);
    bytes += kWord * files.tag_storage.size();
    for (const uint32_t entry : files.part_entries) {
      bytes += kWord + kObject + schema::k_part.keys * kWord;
      // A part with its chunk holds a copy of it.
      if (model::ChunkPart::copied(entry)) bytes += kWord + kChunk;
    }
  }
  return bytes;
}

// The texts: two words of header each, a slot in the strings table, their
// characters (two bytes each where not ASCII).
void add_text_costs(Columns& p) {
  size_t begin = 0;
  uint64_t bytes = 0;
  for (const uint64_t tagged : p.text_ends) {
    const size_t end = static_cast<size_t>(tagged & ~kTextFlags);
    const size_t n = end - begin;
    if ((tagged & kNotAscii) != 0) {
      bytes += 2 * n;
    } else {
      bytes += n;
      p.longest_ascii_text = std::max(p.longest_ascii_text, n);
    }
    begin = end;
  }
  p.heap_estimate += bytes + p.text_ends.size() * 3 * 8;
}

std::string text_refusal(const Columns& p) {
  if (p.longest_ascii_text <= kLongestHostString) return {};
  return "result too large for the JavaScript host: a text of " +
         std::to_string(p.longest_ascii_text) + " characters exceeds its longest string (" +
         std::to_string(kLongestHostString) + " characters)";
}

std::string heap_refusal(const Columns& p, double room) {
  if (room < 0 || static_cast<double>(p.heap_estimate) * kHeapMargin <= room) return {};
  const auto mib = [](double bytes) {
    return std::to_string(static_cast<uint64_t>(bytes / 1048576));
  };
  return "result too large for the JavaScript heap: about " +
         mib(static_cast<double>(p.heap_estimate)) + " MiB needed, " + mib(room) + " MiB free";
}

}  // namespace vorlen_manifests_parser::result

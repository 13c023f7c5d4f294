/*
 * Sizes the chunk lookup's JSON text, then writes it; both passes walk the same entries, so a
 * format change must be made in both.
 */
#include "result/lookup_text.hpp"

#include <charconv>

#include "result/layout_writer.hpp"

namespace vorlen_manifests_parser::result {

namespace {

// Zero takes one digit; 4294967295 takes ten.
size_t decimal_digits(uint32_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

}  // namespace

size_t lookup_text_size(const model::ChunkDataList& list) {
  size_t size = 2;  // the braces
  size_t keys = 0;
  each_lookup_entry(list, [&](uint32_t i) {
    size += 36 + 3 + decimal_digits(i);  // "GUID":i
    ++keys;
  });
  return size + (keys > 0 ? keys - 1 : 0);  // the commas between entries
}

void write_lookup_text(const model::ChunkDataList& list, char* out) {
  *out++ = '{';
  bool first = true;
  each_lookup_entry(list, [&](uint32_t i) {
    if (!first) *out++ = ',';
    first = false;
    *out++ = '"';
    detail::guid_text(out, list.elements[i].guid.bytes);
    // guid_text advances only its own copy of the pointer.
    out += 36;
    *out++ = '"';
    *out++ = ':';
    // Ten characters fit any uint32_t, so the conversion cannot run out of room.
    out = std::to_chars(out, out + 10, i).ptr;
  });
  *out = '}';
}

}  // namespace vorlen_manifests_parser::result

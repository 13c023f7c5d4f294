// What the layout knows of result_schema.json, from the field lists CMake
// generates from it (result_schema.inc): the kinds a field may be laid out
// as, and each record's counts, from which the reservations and the size
// estimate follow.
#pragma once

#include <cstddef>

#include <generated/result_schema.inc>

namespace vorlen_manifests_parser::result::schema {

enum class Kind { k_u32, k_i32, k_bool, k_f64, k_text, k_list, k_record, k_ref, k_lookup };
enum class Rec {
  r_none,
  r_text,
#define VMP_RESULT_RECORD(name) r_##name,
  VMP_RESULT_RECORDS(VMP_RESULT_RECORD)
#undef VMP_RESULT_RECORD
};

// Each writer of the layout returns the tag of what it wrote; the generated
// field lists check it at compile time against the kind, record and
// optionality the schema gives.
template <Kind K, Rec Of = Rec::r_none, bool Optional = false, unsigned Width = 0>
struct Wrote {};

// The texts of a width of each record, summed: a record with any is laid out
// in a block in the lists that hold it.
#define VMP_FIELD_WIDTH(key, kind, of, optional, width, member) +width
constexpr unsigned kBlockWidth_none = 0;
constexpr unsigned kBlockWidth_text = 0;
#define VMP_RESULT_RECORD(name) \
  constexpr unsigned kBlockWidth_##name = 0 VMP_RESULT_FIELDS_##name(VMP_FIELD_WIDTH);
VMP_RESULT_RECORDS(VMP_RESULT_RECORD)
#undef VMP_RESULT_RECORD
#undef VMP_FIELD_WIDTH

// A record's own part of the columns, whatever its lists hold: its keys, the
// words and doubles it takes besides the items of its lists, its lists
// (arrays; a lookup is an object) and its texts.
struct Shape {
  size_t keys = 0;
  size_t words = 0;
  size_t doubles = 0;
  size_t lists = 0;
  size_t texts = 0;
};

constexpr size_t own_words(Kind kind, bool optional, unsigned item_block_width) {
  switch (kind) {
    case Kind::k_f64:
      return 0;
    case Kind::k_list:
      // The count, and a block's index when the items have one.
      return item_block_width > 0 ? 2 : 1;
    case Kind::k_record:
      // An optional record's presence word; its fields are its own.
      return optional ? 1 : 0;
    default:
      return 1;
  }
}

#define VMP_FIELD_SHAPE(key, kind, of, optional, width, member)     \
  s.keys += 1;                                                      \
  s.words += own_words(Kind::k_##kind, optional, kBlockWidth_##of); \
  s.doubles += Kind::k_##kind == Kind::k_f64 ? 1 : 0;               \
  s.lists += Kind::k_##kind == Kind::k_list ? 1 : 0;                \
  s.texts += Kind::k_##kind == Kind::k_text ? 1 : 0;
#define VMP_RESULT_RECORD(name)                \
  constexpr Shape shape_##name() {             \
    Shape s;                                   \
    VMP_RESULT_FIELDS_##name(VMP_FIELD_SHAPE); \
    return s;                                  \
  }                                            \
  constexpr Shape k_##name = shape_##name();
VMP_RESULT_RECORDS(VMP_RESULT_RECORD)
#undef VMP_RESULT_RECORD
#undef VMP_FIELD_SHAPE

}  // namespace vorlen_manifests_parser::result::schema

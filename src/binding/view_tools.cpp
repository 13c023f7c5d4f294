// The install tools' walks over views (lib/plan.js): the arguments read and
// the arrays made here, the walks themselves in view/walks.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/result_objects.hpp"
#include "binding/view_state.hpp"
#include "result/ranges.hpp"
#include "view/walks.hpp"

namespace vorlen_manifests_parser::binding::views {

// The array is a view over the whole of a fresh ArrayBuffer, and `*data` points into that buffer's
// memory, which JavaScript owns. The callers here fill it before they return, so the pointer is
// never kept past the call. `*data` is set only on success, and with `n` 0 nothing may be read or
// written through it.
BindingResult<napi_value> byte_array(napi_env env, size_t n, uint8_t** data) {
  napi_value buffer, array;
  void* bytes = nullptr;
  VMP_CHECK(
      check(napi_create_arraybuffer(env, n, &bytes, &buffer), "Failed to create napi ArrayBuffer"));
  VMP_CHECK(check(napi_create_typedarray(env, napi_uint8_array, n, buffer, 0, &array),
                  "Failed to create napi Uint8Array"));
  *data = static_cast<uint8_t*>(bytes);
  return array;
}

// The result is a copy, so the walks work from indices that JavaScript can't change under them.
// Order and duplicates are kept as the caller gave them. Only null selects everything: an argument
// left out arrives as undefined and is refused by the typed array check.
BindingResult<std::vector<uint32_t>> positions(napi_env env, napi_value v, size_t count) {
  napi_valuetype kind;
  VMP_CHECK(check(napi_typeof(env, v, &kind), "Failed to inspect the argument"));
  std::vector<uint32_t> out;
  // With `count` 3, null gives 0, 1, 2, so the callers need no separate path for a whole list.
  if (kind == napi_null) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint32_t>(i);
    return out;
  }
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value buffer;
  size_t offset = 0;
  // Node-API gives `length` in elements, not bytes, and `data` already moved on by the array's
  // byte offset. That is why the copy below multiplies by the element size and never adds
  // `offset`.
  VMP_CHECK(check(napi_get_typedarray_info(env, v, &type, &length, &data, &buffer, &offset),
                  "A Uint32Array was expected"));
  // Another element type would have its bytes read as 32-bit indices, so an Int32Array is refused
  // too.
  if (type != napi_uint32_array)
    return BindingError(napi_invalid_arg, "A Uint32Array was expected");
  out.resize(length);
  // An empty array may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length > 0) std::memcpy(out.data(), data, length * sizeof(uint32_t));
  for (const uint32_t i : out) {
    // This is the one range check on a selection; callers such as file_names index the columns
    // with these values directly. With `count` 3, [0, 2] passes and [3] is refused. With `count` 0
    // only an empty array passes.
    if (i >= count) return BindingError(napi_invalid_arg, "No such file");
  }
  return out;
}

// Reads a JavaScript array of strings into a set that owns its copies, so a repeated tag counts
// once and the walk can look a file's tags up by hash. A value that is not an array fails at the
// length call, and an empty array gives an empty set.
BindingResult<std::unordered_set<std::string>> tag_set(napi_env env, napi_value list) {
  uint32_t count = 0;
  VMP_CHECK(
      check(napi_get_array_length(env, list, &count), "The tags must be an array of strings"));
  std::unordered_set<std::string> tags;
  for (uint32_t k = 0; k < count; ++k) {
    napi_value tag;
    VMP_CHECK(check(napi_get_element(env, list, k, &tag), "Failed to get an element"));
    VMP_TRY(std::string text, string_argument(env, tag));
    tags.insert(std::move(text));
  }
  return tags;
}

// tagMask(handle, tags): per file, 1 when it has no install tags or one of
// `tags` (well-formed strings), else 0.
napi_value tag_mask(napi_env env, napi_callback_info info) {
  // Every step inside reports failure by returning early from the lambda through VMP_TRY or
  // VMP_CHECK, so a half-built array is simply left to the garbage collector.
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value list, argument(env, info, 1));
    VMP_TRY(std::unordered_set<std::string> tags, tag_set(env, list));
    // A reference into the view's Manifest, not a copy, so it is good only while the view stays
    // open.
    const model::FileColumns& f = files_of(s->manifest);
    uint8_t* mask = nullptr;
    // One byte per file, so mask[i] belongs to file i. The walk writes straight into the array's
    // memory and no copy follows.
    VMP_TRY(napi_value out, byte_array(env, f.size(), &mask));
    view::tag_mask(f, tags, mask);
    return out;
  });
}

// taggedFiles(handle, tags): the indices of the files tagMask gives 1, as a
// Uint32Array in list order.
napi_value tagged_files(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value list, argument(env, info, 1));
    VMP_TRY(std::unordered_set<std::string> tags, tag_set(env, list));
    const model::FileColumns& f = files_of(s->manifest);
    // The mask is held natively here because the size of the result is known only once the mask
    // has been counted.
    std::vector<uint8_t> mask(f.size());
    view::tag_mask(f, tags, mask.data());
    size_t count = 0;
    // Summing works as counting because the mask holds just 0 and 1. A mask of 1, 0, 1 gives 2, so
    // the buffer below is 8 bytes and receives the indices 0 and 2.
    for (const uint8_t m : mask) count += m;
    void* bytes = nullptr;
    napi_value buffer, out;
    VMP_CHECK(check(napi_create_arraybuffer(env, count * 4, &bytes, &buffer),
                    "Failed to create napi ArrayBuffer"));
    auto* at = static_cast<uint32_t*>(bytes);
    for (size_t i = 0; i < mask.size(); ++i) {
      // This test must pick exactly the files counted above, since `at` moves through a buffer
      // with room for `count` entries and is not checked against its end.
      if (mask[i] != 0) *at++ = static_cast<uint32_t>(i);
    }
    VMP_CHECK(check(napi_create_typedarray(env, napi_uint32_array, count, buffer, 0, &out),
                    "Failed to create napi Uint32Array"));
    return out;
  });
}

// fileNames(handle, indices): the names of the files at `indices` (a
// Uint32Array), or of every file when it is null, in that order.
napi_value file_names(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    const model::FileColumns& f = files_of(s->manifest);
    VMP_TRY(napi_value list, argument(env, info, 1));
    // Every index is checked here, before the loop below uses it on the filenames.
    VMP_TRY(std::vector<uint32_t> at, positions(env, list, f.size()));
    // The names are laid end to end in one byte buffer with a running end for each, so that they
    // cross into JavaScript together instead of by one call per name.
    result::Columns names;
    names.text_ends.reserve(at.size());
    for (const uint32_t i : at) {
      const support::TextForm form = f.filenames[i].append_decoded(names.text_bytes);
      // Each end is the total length so far, with a flag bit added when the name is not plain
      // ASCII. Two ASCII names of 5 and 3 bytes give the ends 5 and 8. The end must be taken after
      // the append, and a reader has to mask the flag off to get the offset.
      names.text_ends.push_back(names.text_bytes.size() |
                                (form == support::TextForm::Ascii ? 0 : result::kNotAscii));
    }
    // An empty text means the columns can be turned into strings; any other text is itself the
    // error message. The check comes before piece_to_js so that refused text never reaches it.
    if (result::text_refusal(names).size() > 0) {
      return BindingError(napi_generic_failure, result::text_refusal(names));
    }
    VMP_TRY(PieceValues piece, piece_to_js(env, names));
    return piece.strings;
  });
}

// tally(handle, indices, marks, want): over the files at `indices` (a
// Uint32Array; every file when it is null), in order, as planDownload
// tallies records: { filesSize, chunks (indices, in order of first use,
// each whose mark was `want`, marked taken), unknown (GUID texts of parts
// the lookup lacks, each once) }.
napi_value tally(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value indices_value, argument(env, info, 1));
    VMP_TRY(napi_value marks_value, argument(env, info, 2));
    VMP_TRY(uint32_t want, index_argument(env, info, 3));
    const Manifest& m = s->manifest;
    const model::FileColumns& f = files_of(m);
    // Gives the data pointer and, through `length`, the element count of a typed array of exactly
    // the wanted type. The pointer is into the caller's memory.
    const auto typed = [&](napi_value v, napi_typedarray_type want_type,
                           size_t* length) -> BindingResult<void*> {
      napi_typedarray_type type;
      void* data = nullptr;
      napi_value buffer;
      size_t offset = 0;
      VMP_CHECK(check(napi_get_typedarray_info(env, v, &type, length, &data, &buffer, &offset),
                      "A typed array was expected"));
      if (type != want_type) return BindingError(napi_invalid_arg, "A typed array was expected");
      return data;
    };
    napi_valuetype kind;
    VMP_CHECK(check(napi_typeof(env, indices_value, &kind), "Failed to inspect the argument"));
    // This default stands when the indices are null: the walk then gets a null pointer together
    // with the count of all files.
    size_t index_count = f.size();
    const uint32_t* indices = nullptr;
    if (kind != napi_null) {
      VMP_TRY(void* data, typed(indices_value, napi_uint32_array, &index_count));
      indices = static_cast<const uint32_t*>(data);
    }
    // A manifest without a chunk list counts as having no chunks, so a marks array of any length
    // is enough for it.
    const size_t chunk_count = m.chunk_list ? m.chunk_list->elements.size() : 0;
    size_t mark_count = 0;
    VMP_TRY(void* mark_data, typed(marks_value, napi_uint8_array, &mark_count));
    // Each chunk needs its own mark byte, because the walk uses chunk indices as positions in
    // `marks`. A longer array is accepted.
    if (mark_count < chunk_count) return BindingError(napi_invalid_arg, "Too few marks");
    // The marks, unlike the indices, are not copied: the walk changes the caller's own array. A
    // later tally given the same array therefore sees which chunks were already taken and does not
    // list them again.
    uint8_t* marks = static_cast<uint8_t*>(mark_data);
    // Copied first: the arrays are the caller's, and nothing below calls out.
    std::vector<uint32_t> at(indices == nullptr ? 0 : index_count);
    if (indices != nullptr && index_count > 0) std::memcpy(at.data(), indices, index_count * 4);

    // The indices have not gone through positions(), so their range is not checked before this
    // point. An empty optional from the walk is what becomes the "No such file" error.
    std::optional<view::Tally> counted =
        view::tally(m, indices == nullptr ? nullptr : at.data(), index_count, marks, want);
    if (!counted) return BindingError(napi_invalid_arg, "No such file");
    const double files_size = counted->files_size;
    // These are references into `counted`, which has to stay alive until the arrays below are
    // filled.
    const std::vector<uint32_t>& chunks = counted->chunks;
    const std::vector<model::Guid>& unknown = counted->unknown;
    napi_value out, size, chunk_array, unknown_array;
    VMP_CHECK(check(napi_create_object(env, &out), "Failed to create napi Object"));
    VMP_TRY(size, number(env, files_size));
    void* chunk_bytes = nullptr;
    napi_value chunk_buffer;
    VMP_CHECK(check(napi_create_arraybuffer(env, chunks.size() * 4, &chunk_bytes, &chunk_buffer),
                    "Failed to create napi ArrayBuffer"));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!chunks.empty()) std::memcpy(chunk_bytes, chunks.data(), chunks.size() * 4);
    VMP_CHECK(check(napi_create_typedarray(env, napi_uint32_array, chunks.size(), chunk_buffer, 0,
                                           &chunk_array),
                    "Failed to create napi Uint32Array"));
    VMP_CHECK(check(napi_create_array_with_length(env, unknown.size(), &unknown_array),
                    "Failed to create napi Array"));
    for (size_t k = 0; k < unknown.size(); ++k) {
      const std::string text = unknown[k].text();
      napi_value v;
      // The length is passed explicitly, so the text needs no terminator, and Latin-1 takes each
      // byte as one character.
      VMP_CHECK(check(napi_create_string_latin1(env, text.data(), text.size(), &v),
                      "Failed to create napi string"));
      VMP_CHECK(check(napi_set_element(env, unknown_array, static_cast<uint32_t>(k), v),
                      "Failed to set an element"));
    }
    VMP_CHECK(check(napi_set_named_property(env, out, "filesSize", size), "Failed to set"));
    VMP_CHECK(check(napi_set_named_property(env, out, "chunks", chunk_array), "Failed to set"));
    VMP_CHECK(check(napi_set_named_property(env, out, "unknown", unknown_array), "Failed to set"));
    return out;
  });
}

// namesStarting(handle, indices, prefixes): of the files at `indices` (a
// Uint32Array), those whose name begins with one of `prefixes` (strings; a
// "/" in one stands for either separator), as a Uint32Array in that order.
napi_value names_starting(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    const model::FileColumns& f = files_of(s->manifest);
    VMP_TRY(napi_value list, argument(env, info, 1));
    // Through positions(), null is accepted here as well and stands for every file.
    VMP_TRY(std::vector<uint32_t> at, positions(env, list, f.size()));
    VMP_TRY(napi_value prefix_list, argument(env, info, 2));
    uint32_t count = 0;
    VMP_CHECK(check(napi_get_array_length(env, prefix_list, &count),
                    "The prefixes must be an array of strings"));
    // The prefixes are copied out of JavaScript before the walk, so matching makes no calls into
    // the engine. Order and duplicates stay as given.
    std::vector<std::string> prefixes;
    for (uint32_t k = 0; k < count; ++k) {
      napi_value prefix;
      VMP_CHECK(check(napi_get_element(env, prefix_list, k, &prefix), "Failed to get an element"));
      VMP_TRY(std::string text, string_argument(env, prefix));
      prefixes.push_back(std::move(text));
    }
    // The result array is sized from what the walk kept, so no match gives an empty Uint32Array,
    // not null or an error.
    const std::vector<uint32_t> kept = view::names_starting(f, at, prefixes);
    void* bytes = nullptr;
    napi_value buffer, out;
    VMP_CHECK(check(napi_create_arraybuffer(env, kept.size() * 4, &bytes, &buffer),
                    "Failed to create napi ArrayBuffer"));
    if (!kept.empty()) std::memcpy(bytes, kept.data(), kept.size() * 4);
    VMP_CHECK(check(napi_create_typedarray(env, napi_uint32_array, kept.size(), buffer, 0, &out),
                    "Failed to create napi Uint32Array"));
    return out;
  });
}

// fileSizes(handle): per file, its size as its record shows it and its
// number of parts, { sizes: Float64Array, parts: Uint32Array }: what a
// summary of the whole list needs, without a record.
napi_value file_sizes(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    const model::FileColumns& f = files_of(s->manifest);
    const size_t n = f.size();
    void* size_bytes = nullptr;
    void* part_bytes = nullptr;
    napi_value size_buffer, part_buffer, sizes, parts, out;
    VMP_CHECK(check(napi_create_arraybuffer(env, n * 8, &size_bytes, &size_buffer),
                    "Failed to create napi ArrayBuffer"));
    VMP_CHECK(check(napi_create_arraybuffer(env, n * 4, &part_bytes, &part_buffer),
                    "Failed to create napi ArrayBuffer"));
    // The columns are written through the raw buffers, and the typed arrays made afterwards are
    // views over the same memory.
    auto* size_of = static_cast<double*>(size_bytes);
    auto* parts_of = static_cast<uint32_t*>(part_bytes);
    for (size_t i = 0; i < n; ++i) {
      // The size column may be shorter than the file list; a file beyond its end shows size 0.
      const uint64_t size = i < f.file_sizes.size() ? f.file_sizes[i] : 0;
      // The stored unsigned value is read as signed before it becomes a double, so one with all 64
      // bits set shows as -1. Sizes beyond 2^53 may be rounded, as a double can't hold each such
      // integer.
      size_of[i] = static_cast<double>(static_cast<int64_t>(size));
      // part_ends holds running totals, so a file's count is its end less the end before it: ends
      // of 2, 5, 5 give 2, 3 and 0 parts. The first file starts from 0. The test on `i` keeps the
      // read of the previous end inside the column when it is shorter than the list, and files
      // past its end get 0 parts. The subtraction is unsigned and relies on the ends never
      // falling.
      const uint32_t first = i == 0 || i > f.part_ends.size() ? 0 : f.part_ends[i - 1];
      parts_of[i] = i < f.part_ends.size() ? f.part_ends[i] - first : 0;
    }
    VMP_CHECK(check(napi_create_typedarray(env, napi_float64_array, n, size_buffer, 0, &sizes),
                    "Failed to create napi Float64Array"));
    VMP_CHECK(check(napi_create_typedarray(env, napi_uint32_array, n, part_buffer, 0, &parts),
                    "Failed to create napi Uint32Array"));
    VMP_CHECK(check(napi_create_object(env, &out), "Failed to create napi Object"));
    VMP_CHECK(check(napi_set_named_property(env, out, "sizes", sizes), "Failed to set"));
    VMP_CHECK(check(napi_set_named_property(env, out, "parts", parts), "Failed to set"));
    return out;
  });
}

// diffPairs(old, new, oldIndices, newIndices): per new position, the old
// position of the file of its name (the k-th file of a name with the k-th),
// or -1; and how each pair compares. { pair: Int32Array, state: Uint8Array }.
napi_value diff_pairs(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value old_handle, argument(env, info, 0));
    VMP_TRY(napi_value new_handle, argument(env, info, 1));
    VMP_TRY(ViewState * old_view, view_of(env, old_handle));
    VMP_TRY(ViewState * new_view, view_of(env, new_handle));
    const model::FileColumns& before = files_of(old_view->manifest);
    const model::FileColumns& after = files_of(new_view->manifest);
    VMP_TRY(napi_value old_list, argument(env, info, 2));
    VMP_TRY(napi_value new_list, argument(env, info, 3));
    // Each selection is checked against its own view's file count, since an index that is valid in
    // one manifest may lie outside the other.
    VMP_TRY(std::vector<uint32_t> olds, positions(env, old_list, before.size()));
    VMP_TRY(std::vector<uint32_t> news, positions(env, new_list, after.size()));

    int32_t* pair = nullptr;
    napi_value pair_buffer, pair_array;
    void* pair_bytes = nullptr;
    // Both result arrays are sized by the new selection, so an old file that finds no partner has
    // no entry of its own in the result.
    VMP_CHECK(check(napi_create_arraybuffer(env, news.size() * 4, &pair_bytes, &pair_buffer),
                    "Failed to create napi ArrayBuffer"));
    VMP_CHECK(check(
        napi_create_typedarray(env, napi_int32_array, news.size(), pair_buffer, 0, &pair_array),
        "Failed to create napi Int32Array"));
    pair = static_cast<int32_t*>(pair_bytes);
    uint8_t* state = nullptr;
    VMP_TRY(napi_value state_array, byte_array(env, news.size(), &state));
    // One walk fills both arrays, which is why both buffers must exist before it runs. Entry k of
    // `pair` and entry k of `state` describe the same new file.
    view::pair_by_name(before, olds, after, news, pair, state);
    napi_value out;
    VMP_CHECK(check(napi_create_object(env, &out), "Failed to create napi Object"));
    VMP_CHECK(check(napi_set_named_property(env, out, "pair", pair_array), "Failed to set"));
    VMP_CHECK(check(napi_set_named_property(env, out, "state", state_array), "Failed to set"));
    return out;
  });
}

// heldMarks(new, fetching, old, oldIndices): per chunk of the new build, 1
// when the `fetching` files (new list indices) use it and the old build's
// selected files do not, 2 when they use it and the old ones do too.
napi_value held_marks(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value new_handle, argument(env, info, 0));
    VMP_TRY(napi_value fetching_list, argument(env, info, 1));
    VMP_TRY(napi_value old_handle, argument(env, info, 2));
    VMP_TRY(napi_value old_list, argument(env, info, 3));
    VMP_TRY(ViewState * old_view, view_of(env, old_handle));
    VMP_TRY(ViewState * new_view, view_of(env, new_handle));
    const Manifest& nm = new_view->manifest;
    const Manifest& om = old_view->manifest;
    const model::FileColumns& after = files_of(nm);
    const model::FileColumns& before = files_of(om);
    // `fetching` indexes the new build's list and `olds` the old build's, so each is checked
    // against its own count. Either may be null for every file.
    VMP_TRY(std::vector<uint32_t> fetching, positions(env, fetching_list, after.size()));
    VMP_TRY(std::vector<uint32_t> olds, positions(env, old_list, before.size()));
    // The marks follow the new manifest's chunk list, and without one the result is an empty
    // array. The length is the one tally asks for, so the array can be passed to it with the new
    // view, a `want` of 1 or 2 choosing which of the two groups is counted.
    const size_t chunk_count = nm.chunk_list ? nm.chunk_list->elements.size() : 0;
    uint8_t* marks = nullptr;
    // The bytes start at zero, which is the mark of a chunk that no `fetching` file uses.
    VMP_TRY(napi_value out, byte_array(env, chunk_count, &marks));
    view::held_marks(nm, fetching, om, olds, marks);
    return out;
  });
}

}  // namespace vorlen_manifests_parser::binding::views

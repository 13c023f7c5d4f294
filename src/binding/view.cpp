/*
 * Keeps a parsed manifest in native memory behind a JavaScript handle and converts only the parts
 * that a call asks for. view_to_js moves the manifest into a ViewState wrapped by the handle, and
 * register_view_entry publishes the table of functions that work on such handles. The functions
 * here that take a handle check its tag and borrow its state, then lay out the wanted records as
 * flat columns and pass them to the builder's JavaScript functions, which make the objects.
 * Lookups by name share an index built on first use, and lookups of one file reuse a scratch
 * layout in the state. The host is told of the native memory held, and finalize gives that back,
 * on close() or when the handle is collected.
 */
#include "binding/view.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/result_builder.hpp"
#include "binding/result_objects.hpp"
#include "binding/view_state.hpp"
#include "binding/wrapped.hpp"
#include "result/ranges.hpp"
#include "view/name_index.hpp"
#include "view/walks.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

using namespace views;

// Counts capacity, not size, because reserved room is allocated too: a vector of 4-byte elements
// with size 10 and capacity 16 gives 64. Memory that the elements own themselves is not included.
template <class V>
size_t held(const V& v) {
  return v.capacity() * sizeof(v[0]);
}

// About how much native memory the manifest holds.
int64_t native_bytes(const ViewState& s) {
  // The result depends on the name index as well as the manifest, so it has to be taken again, and
  // reported again, once the index is built.
  const Manifest& m = s.manifest;
  size_t n = sizeof(ViewState) + m.bytes.payload.capacity() + m.bytes.input.capacity() +
             m.bytes.parts.capacity() + m.bytes.files.capacity() + s.names.bytes();
  // An estimate: a short text that the string stores inside itself is counted in both terms.
  for (const std::string& t : m.bytes.texts) n += t.capacity() + sizeof(std::string);
  if (m.chunk_list) n += held(m.chunk_list->elements) + 24 * m.chunk_list->elements.size();
  const model::FileColumns& f = files_of(m);
  n += held(f.filenames) + held(f.symlink_targets) + held(f.tag_ends) + held(f.tag_storage) +
       held(f.part_starts) + held(f.part_ends) + held(f.part_entries) + held(f.file_sizes) +
       held(f.mime_types);
  return static_cast<int64_t>(n);
}

// Tells the host only the change since the last report: with 1000 reported, a `now` of 1500 sends
// +500, and a later 0 sends -1500. `reported` moves only when the host accepts the change, so a
// failed call is made up for by the next difference.
void report(napi_env env, ViewState& s, int64_t now) {
  int64_t ignored = 0;
  if (napi_adjust_external_memory(env, now - s.reported, &ignored) == napi_ok) s.reported = now;
}

// Runs once per state, either called by the host when the handle is collected or by close() after
// it has detached the state. The unique_ptr frees the state on return, so the report of 0, which
// takes back all that was reported, must come before that.
void finalize(napi_env env, void* data, void*) {
  std::unique_ptr<ViewState> s(static_cast<ViewState*>(data));
  // The reference is a strong one and would keep the builder's function alive if it were not
  // deleted.
  if (s->file_one != nullptr) napi_delete_reference(env, s->file_one);
  report(env, *s, 0);
}

// Keeps the builder's file_one function on the view, so that repeated lookups of one file need not
// fetch the whole builder each time. If the kept reference cannot be read, the function is taken
// from the builder for this call.
BindingResult<napi_value> file_one_function(napi_env env, ViewState& s) {
  napi_value fn = nullptr;
  if (s.file_one != nullptr && napi_get_reference_value(env, s.file_one, &fn) == napi_ok &&
      fn != nullptr) {
    return fn;
  }
  VMP_TRY(const ResultBuilder builder, result_builder(env));
  // Without the reference it is taken again next time.
  if (s.file_one == nullptr) napi_create_reference(env, builder.file_one, 1, &s.file_one);
  return builder.file_one;
}

}  // namespace

namespace views {

// Gives argument `at`, or undefined when the caller passed fewer. `at` must be below 6, the number
// of slots read.
BindingResult<napi_value> argument(napi_env env, napi_callback_info info, size_t at) {
  std::array<napi_value, 6> argv{};
  size_t argc = argv.size();
  VMP_CHECK(check(napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr),
                  "Failed to read the call's arguments"));
  // After the call argc is the number of arguments actually passed. For files(handle, 3) it is 2,
  // so asking for argument 2 gives undefined, which index_argument then refuses as not a number.
  if (at >= argc || argv[at] == nullptr) {
    napi_value undefined;
    VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
    return undefined;
  }
  return argv[at];
}

// The pointer is borrowed: the handle owns the state, so callers must neither delete it nor keep
// it after the call. An object that does not unwrap as a view becomes an error here, so callers
// need no null check.
BindingResult<ViewState*> view_of(napi_env env, napi_value handle) {
  void* data = unwrap_as(env, handle, WrapKind::View);
  if (data == nullptr) return BindingError(napi_invalid_arg, kNotAView);
  return static_cast<ViewState*>(data);
}

BindingResult<ViewState*> state_of(napi_env env, napi_callback_info info) {
  VMP_TRY(napi_value handle, argument(env, info, 0));
  return view_of(env, handle);
}

// Refuses what is not a number, but does not check the range: the conversion wraps, so -1 arrives
// as 4294967295. Comparing the index with a count is left to the caller.
BindingResult<uint32_t> index_argument(napi_env env, napi_callback_info info, size_t at) {
  VMP_TRY(napi_value v, argument(env, info, at));
  uint32_t out = 0;
  VMP_CHECK(check(napi_get_value_uint32(env, v, &out), "An index must be a number"));
  return out;
}

BindingResult<napi_value> number(napi_env env, double v) {
  napi_value out;
  VMP_CHECK(check(napi_create_double(env, v, &out), "Failed to create napi number"));
  return out;
}
}  // namespace views

namespace {

// The header and metadata: the builder's start of a whole build, which makes
// them, with the counts set on it.
napi_value head(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(const ResultBuilder builder, result_builder(env));
    VMP_TRY(PieceValues piece, piece_to_js(env, result::lay_out_head(s->manifest)));
    napi_value global, state;
    VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
    napi_value args[] = {piece.strings, piece.columns, piece.double_count};
    VMP_CHECK(check(RunsScript{env},
                    napi_call_function(env, global, builder.begin, 3, args, &state),
                    "Failed to create napi Object"));
    const Manifest& m = s->manifest;
    VMP_TRY(napi_value files, number(env, static_cast<double>(files_of(m).size())));
    // A manifest without a chunk list counts as having 0 chunks; chunks() uses the same fallback
    // for its bound.
    VMP_TRY(napi_value chunks,
            number(env, m.chunk_list ? static_cast<double>(m.chunk_list->elements.size()) : 0));
    VMP_CHECK(check(napi_set_named_property(env, state, "fileCount", files),
                    "Failed to set a named property"));
    VMP_CHECK(check(napi_set_named_property(env, state, "chunkCount", chunks),
                    "Failed to set a named property"));
    return state;
  });
}

// The common last step of files(), filesAt() and chunks(): the columns become JavaScript values,
// and `make`, the builder's function for that kind of block, turns them into records. The order of
// the three arguments is the one head() uses for the builder's begin.
BindingResult<napi_value> block_of(napi_env env, napi_value make, const result::Columns& piece) {
  VMP_TRY(PieceValues values, piece_to_js(env, piece));
  napi_value global, block;
  VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
  napi_value args[] = {values.strings, values.columns, values.double_count};
  VMP_CHECK(check(RunsScript{env}, napi_call_function(env, global, make, 3, args, &block),
                  "Failed to create napi Object"));
  return block;
}

// files(handle, from, to): a block of files [from, to).
napi_value files(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(uint32_t from, index_argument(env, info, 1));
    // Both bounds are required: one left out arrives as undefined and is refused, so there is no
    // default that means "to the end".
    VMP_TRY(uint32_t to, index_argument(env, info, 2));
    VMP_TRY(const ResultBuilder builder, result_builder(env));
    return block_of(env, builder.file_block, result::lay_out_files(s->manifest, from, to));
  });
}

// The words (or doubles) of `from` into the caller's typed array `to`; false
// when it is not of that type or is too short.
template <class T>
BindingResult<bool> copy_into(napi_env env, napi_value to, napi_typedarray_type want,
                              const std::vector<T>& from) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_value buffer;
  size_t offset = 0;
  VMP_CHECK(check(napi_get_typedarray_info(env, to, &type, &length, &data, &buffer, &offset),
                  "A typed array was expected"));
  // `length` counts elements, not bytes. A null pointer is accepted only when there is nothing to
  // copy, as an empty array may have one. A longer array is fine, and whatever lies past the
  // copied part stays as it was.
  if (type != want || length < from.size() || (data == nullptr && !from.empty())) return false;
  if (!from.empty()) std::memcpy(data, from.data(), from.size() * sizeof(T));
  return true;
}

// Text i runs from the end of the text before it to its own end. With ends 5 and 9, text 1 starts
// at byte 5 and is 4 bytes long. The flags share the integer with the offset, so they are masked
// off both ends before any arithmetic.
BindingResult<napi_value> text_value(napi_env env, const result::Columns& c, size_t i) {
  const size_t begin = i == 0 ? 0 : static_cast<size_t>(c.text_ends[i - 1] & ~result::kTextFlags);
  const uint64_t tagged = c.text_ends[i];
  const size_t end = static_cast<size_t>(tagged & ~result::kTextFlags);
  const char* bytes = c.text_bytes.data() + begin;
  napi_value v;
  // ASCII bytes mean the same in Latin-1 and UTF-8, so a text without the flag can take the
  // Latin-1 route, which needs no decoding. Using that route for any other text would turn each
  // byte of a longer sequence into a character of its own.
  const napi_status status = (tagged & result::kNotAscii) != 0
                                 ? napi_create_string_utf8(env, bytes, end - begin, &v)
                                 : napi_create_string_latin1(env, bytes, end - begin, &v);
  VMP_CHECK(check(status, "Failed to convert a native UTF-8 text into a napi string"));
  return v;
}

// What the caller of a single-file lookup supplies: `words` and `doubles` are typed arrays filled
// here, while `elements` and `fill` are passed on to the builder untouched. These are handles of
// the current call and must not be stored beyond it.
struct Handover {
  napi_value words;
  napi_value doubles;
  napi_value elements;
  napi_value fill;
};

// The arguments of a lookup, read once: each read of them is a call into the
// host, and a lookup is short enough for those to show.
struct LookupArguments {
  // In order: the handle, the index or name, then the four values of the handover.
  std::array<napi_value, 6> argv{};
  ViewState* state = nullptr;
  Handover handover() const { return {argv[2], argv[3], argv[4], argv[5]}; }
};
BindingResult<LookupArguments> lookup_arguments(napi_env env, napi_callback_info info) {
  LookupArguments a;
  size_t argc = a.argv.size();
  VMP_CHECK(check(napi_get_cb_info(env, info, &argc, a.argv.data(), nullptr, nullptr),
                  "Failed to read the call's arguments"));
  // Slots that were not passed hold undefined rather than null, so a missing one fails as a wrong
  // type would: fileOne(handle, 3) ends in "A typed array was expected".
  if (argc < a.argv.size()) {
    napi_value undefined;
    VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
    for (size_t k = argc; k < a.argv.size(); ++k) a.argv[k] = undefined;
  }
  VMP_TRY(a.state, view_of(env, a.argv[0]));
  return a;
}

// A name looked up: most fit the buffer, which spares the host's measuring
// pass and an allocation; the rest, and what is no string, go the usual way.
struct NameArgument {
  // `text` points into `buffer` or `long_name` of the same object, so a filled NameArgument must
  // not be copied or moved. That is why read_name fills one that the caller owns.
  std::array<char, 512> buffer;
  std::string long_name;
  std::string_view text;
};
BindingStatus read_name(napi_env env, napi_value v, NameArgument& out) {
  size_t written = 0;
  // The host cuts a text that does not fit without reporting it, so a nearly full buffer is not
  // trusted. At most 511 bytes fit beside the terminator, and a character of 4 bytes that no
  // longer fits can leave the count as low as 508. Only counts up to 507 are therefore accepted; a
  // whole name of 508 bytes just takes the slower way.
  if (napi_get_value_string_utf8(env, v, out.buffer.data(), out.buffer.size(), &written) ==
          napi_ok &&
      written + 4 < out.buffer.size()) {
    // Room was left for any character, so none was cut off.
    out.text = std::string_view(out.buffer.data(), written);
    return Unit{};
  }
  VMP_TRY(out.long_name, string_argument(env, v));
  out.text = out.long_name;
  return Unit{};
}

BindingResult<napi_value> file_alone(napi_env env, ViewState* s, uint32_t i, const Handover& h);

// fileOne(handle, i, U, F, elements, fill): file i made alone, its words
// handed over through the caller's Uint32Array U and Float64Array F, reused
// from call to call (`elements` and `fill` as the builder's fileAt takes them). The record, or,
// when U is too short, the length it needs.
napi_value file_one(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(const LookupArguments a, lookup_arguments(env, info));
    uint32_t i = 0;
    VMP_CHECK(check(napi_get_value_uint32(env, a.argv[1], &i), "An index must be a number"));
    ViewState* s = a.state;
    // The only range check on this path, since file_alone reads the columns at i without one. It
    // also stops a negative index, which has wrapped to a large number.
    if (i >= files_of(s->manifest).size()) return BindingError(napi_invalid_arg, "No such file");
    return file_alone(env, s, i, a.handover());
  });
}

// findFileOne(handle, name, U, F, elements, fill): the first file of that name,
// made as fileOne makes it; -1 when there is none.
napi_value find_file_one(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(const LookupArguments a, lookup_arguments(env, info));
    ViewState* s = a.state;
    NameArgument name;
    VMP_CHECK(read_name(env, a.argv[1], name));
    const model::FileColumns& f = files_of(s->manifest);
    // The index is built by the first search by name, so a view that is never searched does not
    // pay for it. It adds to the memory held, hence the new report.
    if (!s->names.built()) {
      s->names.build(f);
      report(env, *s, native_bytes(*s));
    }
    const std::optional<uint32_t> at = s->names.find(f, name.text);
    // The caller can tell the results apart: an object is the record, -1 means no such name, and
    // any other number is the length that U needs.
    if (!at) return number(env, -1);
    return file_alone(env, s, *at, a.handover());
  });
}

// Lays out file i alone, copies its words and doubles into the caller's arrays and calls the
// builder's file_one with five fixed arguments followed by one string per text. i must already be
// known to be in range.
BindingResult<napi_value> file_alone(napi_env env, ViewState* s, uint32_t i, const Handover& h) {
  {
    view::prefetch_file(files_of(s->manifest), i);
    // The old scratch is moved in and the result stored back, so that its buffers can serve again
    // for the next lookup. The end is computed as size_t because i + 1 in 32 bits would wrap to 0
    // for the largest index.
    s->scratch = result::lay_out_files(s->manifest, i, size_t{i} + 1, std::move(s->scratch));
    const result::Columns& c = s->scratch;
    VMP_TRY(bool fits, copy_into(env, h.words, napi_uint32_array, c.words));
    // Not an error: the caller can make a longer array and call again. Nothing has been copied at
    // this point.
    if (!fits) return number(env, static_cast<double>(c.words.size()));
    VMP_TRY(bool fits_doubles, copy_into(env, h.doubles, napi_float64_array, c.doubles));
    // Only the words have the answer that asks for more room; a Float64Array that is too short, or
    // an array of another type, is an error.
    if (!fits_doubles) return BindingError(napi_invalid_arg, "A Float64Array of one was expected");
    // Most files have a few texts: no allocation for those.
    std::array<napi_value, 32> few;
    std::vector<napi_value> many;
    // Five fixed arguments plus the texts: 27 texts fill the 32 slots exactly, and with 28 the
    // vector is used instead.
    const size_t argc = 5 + c.text_ends.size();
    napi_value* argv = few.data();
    if (argc > few.size()) {
      many.resize(argc);
      argv = many.data();
    }
    argv[0] = h.words;
    argv[1] = h.doubles;
    argv[2] = h.elements;
    argv[3] = h.fill;
    // The builder needs the count because U may be longer than this file's words and still hold
    // those of an earlier file behind them.
    VMP_TRY(argv[4], number(env, static_cast<double>(c.words.size())));
    for (size_t k = 0; k < c.text_ends.size(); ++k) {
      VMP_TRY(argv[5 + k], text_value(env, c, k));
    }
    VMP_TRY(napi_value make, file_one_function(env, *s));
    napi_value global, record;
    VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
    // This runs JavaScript, which may call back into the same view and overwrite the scratch, or
    // close the view. Nothing after it may therefore read `c` or `s`.
    VMP_CHECK(check(RunsScript{env}, napi_call_function(env, global, make, argc, argv, &record),
                    "Failed to create napi Object"));
    return record;
  }
}

// filesAt(handle, indices): a block of the files at `indices` (a
// Uint32Array), in that order.
napi_value files_at(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value list, argument(env, info, 1));
    napi_typedarray_type type;
    size_t length = 0;
    void* data = nullptr;
    napi_value buffer;
    size_t offset = 0;
    VMP_CHECK(check(napi_get_typedarray_info(env, list, &type, &length, &data, &buffer, &offset),
                    "A Uint32Array was expected"));
    if (type != napi_uint32_array)
      return BindingError(napi_invalid_arg, "A Uint32Array was expected");
    // Copied: the caller's array, checked once.
    std::vector<uint32_t> at(length);
    if (length > 0) std::memcpy(at.data(), data, length * sizeof(uint32_t));
    const size_t count = files_of(s->manifest).size();
    // The indices are checked before anything is built, so one bad index refuses the whole
    // request. Repeated indices pass.
    for (const uint32_t i : at) {
      if (i >= count) return BindingError(napi_invalid_arg, "No such file");
    }
    VMP_TRY(const ResultBuilder builder, result_builder(env));
    return block_of(env, builder.file_block, result::lay_out_files_at(s->manifest, at));
  });
}

// chunks(handle, indices): a block of the chunks at `indices` (a
// Uint32Array), or of every chunk when it is not given.
napi_value chunks(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value list, argument(env, info, 1));
    napi_valuetype kind;
    VMP_CHECK(check(napi_typeof(env, list, &kind), "Failed to inspect the argument"));
    VMP_TRY(const ResultBuilder builder, result_builder(env));
    // Only undefined selects every chunk. An empty list does not, and null goes on to positions()
    // like any other value.
    if (kind == napi_undefined) {
      return block_of(env, builder.chunk_block, result::lay_out_chunks(s->manifest));
    }
    const Manifest& m = s->manifest;
    VMP_TRY(std::vector<uint32_t> at,
            positions(env, list, m.chunk_list ? m.chunk_list->elements.size() : 0));
    return block_of(env, builder.chunk_block, result::lay_out_chunks_at(m, at));
  });
}

// findFile(handle, name): the index of the first file of that name, or -1.
napi_value find_file(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value arg, argument(env, info, 1));
    VMP_TRY(std::string name, string_argument(env, arg));
    const model::FileColumns& f = files_of(s->manifest);
    // Whichever of findFile and findFileOne comes first builds the index, and both use it
    // afterwards.
    if (!s->names.built()) {
      s->names.build(f);
      report(env, *s, native_bytes(*s));
    }
    const std::optional<uint32_t> at = s->names.find(f, name);
    return number(env, at ? static_cast<double>(*at) : -1);
  });
}

// findChunk(handle, guid): the index the chunk lookup gives, or -1.
napi_value find_chunk(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value arg, argument(env, info, 1));
    VMP_TRY(std::string text, string_argument(env, arg));
    const Manifest& m = s->manifest;
    // Works from the manifest alone: the name index is neither needed nor built, so there is no
    // new memory to report.
    const std::optional<uint32_t> at = view::chunk_of_text(m, text);
    return number(env, at ? static_cast<double>(*at) : -1);
  });
}

napi_value to_object(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    // The manifest is passed without being moved from, so the view stays open and can answer
    // further calls.
    return kept_manifest_to_js(env, s->manifest);
  });
}

// Frees the native memory at once instead of waiting for the handle to be collected.
napi_value close(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value handle, argument(env, info, 0));
    // Closing twice, or what was never a view, does nothing.
    if (void* data = remove_wrap_as(env, handle, WrapKind::View)) finalize(env, data, nullptr);
    napi_value undefined;
    VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
    return undefined;
  });
}

// externalMemory(): the external memory the host has been told of, in all
// (what views report is in it).
napi_value external_memory(napi_env env, napi_callback_info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    int64_t total = 0;
    // An adjustment of 0 changes nothing and only returns the current total.
    VMP_CHECK(
        check(napi_adjust_external_memory(env, 0, &total), "Failed to read the external memory"));
    return number(env, static_cast<double>(total));
  });
}

}  // namespace

// Takes the manifest over and returns the handle that owns it. Until the wrap succeeds the
// unique_ptr is the owner, so an earlier failure frees the state.
BindingResult<napi_value> view_to_js(napi_env env, Manifest&& manifest) {
  auto s = std::make_unique<ViewState>();
  s->manifest = std::move(manifest);
  napi_value handle;
  VMP_CHECK(check(napi_create_object(env, &handle), "Failed to create napi Object"));
  VMP_CHECK(
      check(napi_wrap(env, handle, s.get(), finalize, nullptr, nullptr), "Failed to wrap a view"));
  ViewState* held_state = s.release();  // the handle owns it now
  // A failure from here on needs no cleanup: the state already belongs to the handle, and finalize
  // frees it when the handle is collected.
  VMP_CHECK(tag_as(env, handle, WrapKind::View, "Failed to wrap a view"));
  report(env, *held_state, native_bytes(*held_state));
  return handle;
}

void register_view_entry(napi_env env, napi_value exports) {
  // The steps sit in a lambda because the checking macros return an error, which a void function
  // cannot do. Whatever comes back is thrown as a JavaScript exception at the end.
  BindingStatus made = [&]() -> BindingStatus {
    struct Fn {
      const char* name;
      napi_callback cb;
    };
    // The name serves both as the function's own name and as its key in the table, so changing one
    // here changes what JavaScript has to call.
    static constexpr std::array kFns = {
        Fn{"openSync", open_sync},
        Fn{"open", open_async},
        Fn{"head", head},
        Fn{"files", files},
        Fn{"chunks", chunks},
        Fn{"findFile", find_file},
        Fn{"findChunk", find_chunk},
        Fn{"toObject", to_object},
        Fn{"close", close},
        Fn{"externalMemory", external_memory},
        Fn{"fileOne", file_one},
        Fn{"findFileOne", find_file_one},
        Fn{"filesAt", files_at},
        Fn{"diffPairs", diff_pairs},
        Fn{"heldMarks", held_marks},
        Fn{"tagMask", tag_mask},
        Fn{"fileNames", file_names},
        Fn{"tally", tally},
        Fn{"parseAlone", parse_alone},
        Fn{"fileSizes", file_sizes},
        Fn{"namesStarting", names_starting},
        Fn{"taggedFiles", tagged_files},
    };
    napi_value table;
    VMP_CHECK(check(napi_create_object(env, &table), "Failed to create napi Object"));
    for (const Fn& f : kFns) {
      napi_value fn;
      VMP_CHECK(check(napi_create_function(env, f.name, NAPI_AUTO_LENGTH, f.cb, nullptr, &fn),
                      [&] { return "Failed to register function `" + std::string(f.name) + "`"; }));
      VMP_CHECK(check(napi_set_named_property(env, table, f.name, fn),
                      "Failed to register the view functions"));
    }
    // napi_default: neither enumerable nor writable, like verifyFiles.
    const napi_property_descriptor entry = {"manifestViews", nullptr, nullptr,      nullptr,
                                            nullptr,         table,   napi_default, nullptr};
    // The exports object is touched last, so a failure while the table is being filled leaves no
    // partial table on it.
    return check(napi_define_properties(env, exports, 1, &entry),
                 "Failed to register the view functions");
  }();
  if (!made.ok()) throw_error(env, std::move(made).error());
}

}  // namespace vorlen_manifests_parser::binding

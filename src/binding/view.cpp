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
#include "binding/async.hpp"
#include "binding/result_builder.hpp"
#include "binding/result_objects.hpp"
#include "io/file_read.hpp"
#include "platform/random.hpp"
#include "result/ranges.hpp"
#include "support/siphash.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

constexpr const char* kNotAView = "The argument is not an open manifest view";

// Per file name (as callers see it), its first file: open addressing over
// slots of (hash's top half << 32 | index + 1), keyed by the process's
// random keys so no input can crowd one probe sequence.
class NameIndex {
 public:
  void build(const model::FileColumns& files) {
    size_t capacity = 16;
    while (capacity < 2 * files.size()) capacity <<= 1;
    slots_.assign(capacity, 0);
    std::string name;
    for (size_t i = 0; i < files.size(); ++i) {
      name.clear();
      files.filenames[i].append_decoded(name);
      const uint64_t h = hash(name);
      if (find(files, name, h)) continue;  // a repeated name keeps its first file
      size_t at = static_cast<size_t>(h) & (slots_.size() - 1);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = (h & ~uint64_t{0xffffffff}) | (static_cast<uint64_t>(i) + 1);
    }
    built_ = true;
  }
  bool built() const { return built_; }
  size_t bytes() const { return slots_.capacity() * sizeof(uint64_t); }

  std::optional<uint32_t> find(const model::FileColumns& files, std::string_view name) const {
    return find(files, name, hash(name));
  }

 private:
  static uint64_t hash(std::string_view v) {
    const support::RandomKeys& keys = platform::process_random_keys();
    return support::siphash13(keys.k0, keys.k1,
                              {reinterpret_cast<const uint8_t*>(v.data()), v.size()});
  }
  std::optional<uint32_t> find(const model::FileColumns& files, std::string_view name,
                               uint64_t h) const {
    const uint64_t tag = h & ~uint64_t{0xffffffff};
    std::string decoded;
    for (size_t at = static_cast<size_t>(h) & (slots_.size() - 1); slots_[at] != 0;
         at = (at + 1) & (slots_.size() - 1)) {
      const uint64_t slot = slots_[at];
      if ((slot & ~uint64_t{0xffffffff}) != tag) continue;
      const auto i = static_cast<uint32_t>((slot & 0xffffffff) - 1);
      const model::Text& t = files.filenames[i];
      // Bytes equal to a well-formed name are well-formed: shown as they are.
      if (t.raw() == name) return i;
      decoded.clear();
      t.append_decoded(decoded);
      if (decoded == name) return i;
    }
    return std::nullopt;
  }

  std::vector<uint64_t> slots_;
  bool built_ = false;
};

struct ViewState {
  Manifest manifest;
  NameIndex names;
  // The buffers of the last file laid out alone, kept for the next.
  result::Columns scratch;
  // The builder's fileOne, kept: taking it from the builder's list costs
  // more than the rest of a lookup.
  napi_ref file_one = nullptr;
  // What has been reported to the host as external memory.
  int64_t reported = 0;
};

const model::FileColumns& files_of(const Manifest& m) {
  static const model::FileColumns kNone;
  return m.file_list ? m.file_list->file_manifest_list : kNone;
}

template <class V>
size_t held(const V& v) {
  return v.capacity() * sizeof(v[0]);
}

// About how much native memory the manifest holds.
int64_t native_bytes(const ViewState& s) {
  const Manifest& m = s.manifest;
  size_t n = sizeof(ViewState) + m.bytes.payload.capacity() + m.bytes.input.capacity() +
             m.bytes.parts.capacity() + m.bytes.files.capacity() + s.names.bytes();
  for (const std::string& t : m.bytes.texts) n += t.capacity() + sizeof(std::string);
  if (m.chunk_list) n += held(m.chunk_list->elements) + 24 * m.chunk_list->elements.size();
  const model::FileColumns& f = files_of(m);
  n += held(f.filenames) + held(f.symlink_targets) + held(f.tag_ends) + held(f.tag_storage) +
       held(f.part_starts) + held(f.part_ends) + held(f.part_entries) + held(f.file_sizes) +
       held(f.mime_types);
  return static_cast<int64_t>(n);
}

void report(napi_env env, ViewState& s, int64_t now) {
  int64_t ignored = 0;
  if (napi_adjust_external_memory(env, now - s.reported, &ignored) == napi_ok) s.reported = now;
}

void finalize(napi_env env, void* data, void*) {
  std::unique_ptr<ViewState> s(static_cast<ViewState*>(data));
  if (s->file_one != nullptr) napi_delete_reference(env, s->file_one);
  report(env, *s, 0);
}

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

BindingResult<napi_value> argument(napi_env env, napi_callback_info info, size_t at) {
  std::array<napi_value, 6> argv{};
  size_t argc = argv.size();
  VMP_CHECK(check(napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr),
                  "Failed to read the call's arguments"));
  if (at >= argc || argv[at] == nullptr) {
    napi_value undefined;
    VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
    return undefined;
  }
  return argv[at];
}

BindingResult<ViewState*> state_of(napi_env env, napi_callback_info info) {
  VMP_TRY(napi_value handle, argument(env, info, 0));
  void* data = nullptr;
  if (napi_unwrap(env, handle, &data) != napi_ok || data == nullptr) {
    return BindingError(napi_invalid_arg, kNotAView);
  }
  return static_cast<ViewState*>(data);
}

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

// The bytes of a Buffer or typed array, copied: the view outlives the call.
// Handled as parseManifestBuffer handles its argument.
BindingResult<Result<std::vector<uint8_t>>> copied_bytes(napi_env env, napi_value arg) {
  VMP_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
  Result<std::vector<uint8_t>> out = [&]() -> Result<std::vector<uint8_t>> {
    try {
      return std::vector<uint8_t>(buffer.bytes().begin(), buffer.bytes().end());
    } catch (const std::bad_alloc&) {
      return ParseError::io("out of memory");
    } catch (const std::length_error&) {
      return ParseError::io("out of memory");
    }
  }();
  buffer.release();
  return out;
}

BindingResult<bool> is_bytes(napi_env env, napi_value v) {
  bool yes = false;
  VMP_CHECK(check(napi_is_typedarray(env, v, &yes), "Failed to inspect the argument"));
  if (yes) return true;
  VMP_CHECK(check(napi_is_dataview(env, v, &yes), "Failed to inspect the argument"));
  if (yes) return true;
  VMP_CHECK(check(napi_is_buffer(env, v, &yes), "Failed to inspect the argument"));
  return yes;
}

// A source is a path (anything but bytes is taken as parseManifestSync takes
// its argument) or the bytes themselves.
struct Source {
  std::string path;
  std::optional<Result<std::vector<uint8_t>>> bytes;
};
BindingResult<Source> source_argument(napi_env env, napi_callback_info info) {
  VMP_TRY(napi_value arg, argument(env, info, 0));
  VMP_TRY(bool bytes, is_bytes(env, arg));
  Source s;
  if (bytes) {
    VMP_TRY(Result<std::vector<uint8_t>> copy, copied_bytes(env, arg));
    s.bytes.emplace(std::move(copy));
  } else {
    VMP_TRY(s.path, string_argument(env, arg));
  }
  return s;
}

napi_value open_sync(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(Source source, source_argument(env, info));
    Result<Manifest> outcome = [&]() -> Result<Manifest> {
      Result<std::vector<uint8_t>> bytes =
          source.bytes ? std::move(*source.bytes) : io::read_whole_file(source.path);
      if (!bytes.ok()) return std::move(bytes).error();
      return parse_manifest(std::move(bytes).value());
    }();
    if (!outcome.ok()) return error_object(env, parse_failure(outcome.error()));
    return view_to_js(env, std::move(outcome).value());
  });
}

napi_value open_async(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(Source source, source_argument(env, info));
    ParseSource parse{std::move(source.path), std::nullopt, true};
    if (source.bytes) {
      if (!source.bytes->ok()) {
        // The copy failed for want of memory: the Promise is fulfilled with
        // it, as with a failed read.
        napi_deferred deferred;
        napi_value promise;
        VMP_CHECK(
            check(napi_create_promise(env, &deferred, &promise), "Failed to create the promise"));
        VMP_TRY(napi_value error, error_object(env, parse_failure(source.bytes->error())));
        VMP_CHECK(
            check(napi_resolve_deferred(env, deferred, error), "Resolve deferred value failed"));
        return promise;
      }
      parse.bytes.emplace(std::move(*source.bytes).value());
    }
    return start_parse(env, std::move(parse));
  });
}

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
    VMP_TRY(napi_value chunks,
            number(env, m.chunk_list ? static_cast<double>(m.chunk_list->elements.size()) : 0));
    VMP_CHECK(check(napi_set_named_property(env, state, "fileCount", files),
                    "Failed to set a named property"));
    VMP_CHECK(check(napi_set_named_property(env, state, "chunkCount", chunks),
                    "Failed to set a named property"));
    return state;
  });
}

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
  if (type != want || length < from.size() || (data == nullptr && !from.empty())) return false;
  if (!from.empty()) std::memcpy(data, from.data(), from.size() * sizeof(T));
  return true;
}

BindingResult<napi_value> text_value(napi_env env, const result::Columns& c, size_t i) {
  const size_t begin = i == 0 ? 0 : static_cast<size_t>(c.text_ends[i - 1] & ~result::kTextFlags);
  const uint64_t tagged = c.text_ends[i];
  const size_t end = static_cast<size_t>(tagged & ~result::kTextFlags);
  const char* bytes = c.text_bytes.data() + begin;
  napi_value v;
  const napi_status status = (tagged & result::kNotAscii) != 0
                                 ? napi_create_string_utf8(env, bytes, end - begin, &v)
                                 : napi_create_string_latin1(env, bytes, end - begin, &v);
  VMP_CHECK(check(status, "Failed to convert a native UTF-8 text into a napi string"));
  return v;
}

struct Handover {
  napi_value words;
  napi_value doubles;
  napi_value elements;
  napi_value fill;
};
BindingResult<Handover> handover(napi_env env, napi_callback_info info, size_t from) {
  Handover h{};
  VMP_TRY(h.words, argument(env, info, from));
  VMP_TRY(h.doubles, argument(env, info, from + 1));
  VMP_TRY(h.elements, argument(env, info, from + 2));
  VMP_TRY(h.fill, argument(env, info, from + 3));
  return h;
}

BindingResult<napi_value> file_alone(napi_env env, ViewState* s, uint32_t i, const Handover& h);

// fileOne(handle, i, U, F, elements, fill): file i made alone, its words
// handed over through the caller's Uint32Array U and Float64Array F, reused
// from call to call (`elements` and `fill` as the builder's fileAt takes them). The record, or,
// when U is too short, the length it needs.
napi_value file_one(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(uint32_t i, index_argument(env, info, 1));
    VMP_TRY(const Handover h, handover(env, info, 2));
    if (i >= files_of(s->manifest).size()) return BindingError(napi_invalid_arg, "No such file");
    return file_alone(env, s, i, h);
  });
}

// findFileOne(handle, name, U, F, elements, fill): the first file of that name,
// made as fileOne makes it; -1 when there is none.
napi_value find_file_one(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value arg, argument(env, info, 1));
    VMP_TRY(std::string name, string_argument(env, arg));
    VMP_TRY(const Handover h, handover(env, info, 2));
    const model::FileColumns& f = files_of(s->manifest);
    if (!s->names.built()) {
      s->names.build(f);
      report(env, *s, native_bytes(*s));
    }
    const std::optional<uint32_t> at = s->names.find(f, name);
    if (!at) return number(env, -1);
    return file_alone(env, s, *at, h);
  });
}

BindingResult<napi_value> file_alone(napi_env env, ViewState* s, uint32_t i, const Handover& h) {
  {
    s->scratch = result::lay_out_files(s->manifest, i, size_t{i} + 1, std::move(s->scratch));
    const result::Columns& c = s->scratch;
    VMP_TRY(bool fits, copy_into(env, h.words, napi_uint32_array, c.words));
    if (!fits) return number(env, static_cast<double>(c.words.size()));
    VMP_TRY(bool fits_doubles, copy_into(env, h.doubles, napi_float64_array, c.doubles));
    if (!fits_doubles) return BindingError(napi_invalid_arg, "A Float64Array of one was expected");
    // Most files have a few texts: no allocation for those.
    std::array<napi_value, 32> few;
    std::vector<napi_value> many;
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
    VMP_TRY(argv[4], number(env, static_cast<double>(c.words.size())));
    for (size_t k = 0; k < c.text_ends.size(); ++k) {
      VMP_TRY(argv[5 + k], text_value(env, c, k));
    }
    VMP_TRY(napi_value make, file_one_function(env, *s));
    napi_value global, record;
    VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
    VMP_CHECK(check(RunsScript{env}, napi_call_function(env, global, make, argc, argv, &record),
                    "Failed to create napi Object"));
    return record;
  }
}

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

// tagMask(handle, tags): per file, 1 when it has no install tags or one of
// `tags` (well-formed strings), else 0.
napi_value tag_mask(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value list, argument(env, info, 1));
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
    const model::FileColumns& f = files_of(s->manifest);
    uint8_t* mask = nullptr;
    VMP_TRY(napi_value out, byte_array(env, f.size(), &mask));
    std::string decoded;
    for (size_t i = 0; i < f.size(); ++i) {
      const uint32_t first = i == 0 || i > f.tag_ends.size() ? 0 : f.tag_ends[i - 1];
      const uint32_t end = i < f.tag_ends.size() ? f.tag_ends[i] : first;
      bool taken = first == end;
      for (uint32_t t = first; t < end && !taken; ++t) {
        decoded.clear();
        f.tag_storage[t].append_decoded(decoded);
        taken = tags.count(decoded) != 0;
      }
      mask[i] = taken ? 1 : 0;
    }
    return out;
  });
}

BindingResult<std::vector<uint32_t>> positions(napi_env env, napi_value v, size_t count);

// fileNames(handle, indices): the names of the files at `indices` (a
// Uint32Array), or of every file when it is null, in that order.
napi_value file_names(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    const model::FileColumns& f = files_of(s->manifest);
    VMP_TRY(napi_value list, argument(env, info, 1));
    VMP_TRY(std::vector<uint32_t> at, positions(env, list, f.size()));
    result::Columns names;
    names.text_ends.reserve(at.size());
    for (const uint32_t i : at) {
      const support::TextForm form = f.filenames[i].append_decoded(names.text_bytes);
      names.text_ends.push_back(names.text_bytes.size() |
                                (form == support::TextForm::Ascii ? 0 : result::kNotAscii));
    }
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
    size_t index_count = f.size();
    const uint32_t* indices = nullptr;
    if (kind != napi_null) {
      VMP_TRY(void* data, typed(indices_value, napi_uint32_array, &index_count));
      indices = static_cast<const uint32_t*>(data);
    }
    const size_t chunk_count = m.chunk_list ? m.chunk_list->elements.size() : 0;
    size_t mark_count = 0;
    VMP_TRY(void* mark_data, typed(marks_value, napi_uint8_array, &mark_count));
    if (mark_count < chunk_count) return BindingError(napi_invalid_arg, "Too few marks");
    uint8_t* marks = static_cast<uint8_t*>(mark_data);
    // Copied first: the arrays are the caller's, and nothing below calls out.
    std::vector<uint32_t> at(indices == nullptr ? 0 : index_count);
    if (indices != nullptr && index_count > 0) std::memcpy(at.data(), indices, index_count * 4);

    double files_size = 0;
    std::vector<uint32_t> chunks;
    std::vector<model::Guid> unknown;
    std::unordered_set<std::string> unknown_seen;
    std::optional<model::Guid> last;
    for (size_t k = 0; k < index_count; ++k) {
      const size_t i = indices == nullptr ? k : at[k];
      if (i >= f.size()) return BindingError(napi_invalid_arg, "No such file");
      const model::FileManifest file = f[i];
      files_size += static_cast<double>(static_cast<int64_t>(file.file_size));
      for (const model::ChunkPart& part : file.chunk_parts) {
        const model::Guid guid = part.parent_guid();
        if (last && last->bytes == guid.bytes) continue;
        last = guid;
        std::optional<uint32_t> found =
            m.chunk_list ? m.chunk_list->chunk_lookup.find(guid) : std::nullopt;
        if (found && *found >= chunk_count) found.reset();
        if (!found) {
          std::string key(reinterpret_cast<const char*>(guid.bytes.data()), 16);
          if (unknown_seen.insert(std::move(key)).second) unknown.push_back(guid);
        } else if (marks[*found] == want) {
          marks[*found] = 255;
          chunks.push_back(*found);
        }
      }
    }
    napi_value out, size, chunk_array, unknown_array;
    VMP_CHECK(check(napi_create_object(env, &out), "Failed to create napi Object"));
    VMP_TRY(size, number(env, files_size));
    void* chunk_bytes = nullptr;
    napi_value chunk_buffer;
    VMP_CHECK(check(napi_create_arraybuffer(env, chunks.size() * 4, &chunk_bytes, &chunk_buffer),
                    "Failed to create napi ArrayBuffer"));
    if (!chunks.empty()) std::memcpy(chunk_bytes, chunks.data(), chunks.size() * 4);
    VMP_CHECK(check(napi_create_typedarray(env, napi_uint32_array, chunks.size(), chunk_buffer, 0,
                                           &chunk_array),
                    "Failed to create napi Uint32Array"));
    VMP_CHECK(check(napi_create_array_with_length(env, unknown.size(), &unknown_array),
                    "Failed to create napi Array"));
    for (size_t k = 0; k < unknown.size(); ++k) {
      const std::string text = unknown[k].text();
      napi_value v;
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
    for (const uint32_t i : at) {
      if (i >= count) return BindingError(napi_invalid_arg, "No such file");
    }
    VMP_TRY(const ResultBuilder builder, result_builder(env));
    return block_of(env, builder.file_block, result::lay_out_files_at(s->manifest, at));
  });
}

// The positions of a selection: `indices` (a Uint32Array, each checked
// against `count`), or every position when it is null.
BindingResult<std::vector<uint32_t>> positions(napi_env env, napi_value v, size_t count) {
  napi_valuetype kind;
  VMP_CHECK(check(napi_typeof(env, v, &kind), "Failed to inspect the argument"));
  std::vector<uint32_t> out;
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
  VMP_CHECK(check(napi_get_typedarray_info(env, v, &type, &length, &data, &buffer, &offset),
                  "A Uint32Array was expected"));
  if (type != napi_uint32_array)
    return BindingError(napi_invalid_arg, "A Uint32Array was expected");
  out.resize(length);
  if (length > 0) std::memcpy(out.data(), data, length * sizeof(uint32_t));
  for (const uint32_t i : out) {
    if (i >= count) return BindingError(napi_invalid_arg, "No such file");
  }
  return out;
}

std::string decoded_text(const model::Text& t) {
  std::string out;
  t.append_decoded(out);
  return out;
}

// Texts as callers see them compare equal: equal bytes are, and bytes that
// differ may still decode alike.
bool same_text(const model::Text& a, const model::Text& b) {
  return a.raw() == b.raw() || decoded_text(a) == decoded_text(b);
}

// The same set of install tags, as diffManifests compares them.
bool same_tags(std::span<const model::Text> a, std::span<const model::Text> b) {
  if (a.size() != b.size()) return false;
  size_t k = 0;
  while (k < a.size() && same_text(a[k], b[k])) ++k;
  if (k == a.size()) return true;
  std::unordered_set<std::string> sa, sb;
  for (const model::Text& t : a) sa.insert(decoded_text(t));
  for (const model::Text& t : b) {
    std::string d = decoded_text(t);
    if (sa.count(d) == 0) return false;
    sb.insert(std::move(d));
  }
  return sa.size() == sb.size();
}

constexpr uint8_t kCompared = 1;
constexpr uint8_t kSameFile = 2;
constexpr uint8_t kSameChunks = 4;

uint8_t compare_files(const model::FileManifest& o, const model::FileManifest& n) {
  const auto shown_size = [](uint64_t v) { return static_cast<double>(static_cast<int64_t>(v)); };
  const bool same_file =
      o.sha_hash.bytes == n.sha_hash.bytes && shown_size(o.file_size) == shown_size(n.file_size) &&
      same_text(o.symlink_target, n.symlink_target) && o.file_meta_flags == n.file_meta_flags &&
      same_text(o.mime_type, n.mime_type) && same_tags(o.install_tags, n.install_tags);
  bool same_chunks = o.chunk_parts.size() == n.chunk_parts.size();
  for (size_t k = 0; same_chunks && k < o.chunk_parts.size(); ++k) {
    same_chunks = o.chunk_parts[k].parent_guid().bytes == n.chunk_parts[k].parent_guid().bytes;
  }
  return kCompared | (same_file ? kSameFile : 0) | (same_chunks ? kSameChunks : 0);
}

uint64_t name_hash(std::string_view v) {
  const support::RandomKeys& keys = platform::process_random_keys();
  return support::siphash13(keys.k0, keys.k1,
                            {reinterpret_cast<const uint8_t*>(v.data()), v.size()});
}

// diffPairs(old, new, oldIndices, newIndices): per new position, the old
// position of the file of its name (the k-th file of a name with the k-th),
// or -1; and how each pair compares. { pair: Int32Array, state: Uint8Array }.
napi_value diff_pairs(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value old_handle, argument(env, info, 0));
    VMP_TRY(napi_value new_handle, argument(env, info, 1));
    void* old_data = nullptr;
    void* new_data = nullptr;
    if (napi_unwrap(env, old_handle, &old_data) != napi_ok || old_data == nullptr ||
        napi_unwrap(env, new_handle, &new_data) != napi_ok || new_data == nullptr) {
      return BindingError(napi_invalid_arg, kNotAView);
    }
    const model::FileColumns& before = files_of(static_cast<ViewState*>(old_data)->manifest);
    const model::FileColumns& after = files_of(static_cast<ViewState*>(new_data)->manifest);
    VMP_TRY(napi_value old_list, argument(env, info, 2));
    VMP_TRY(napi_value new_list, argument(env, info, 3));
    VMP_TRY(std::vector<uint32_t> olds, positions(env, old_list, before.size()));
    VMP_TRY(std::vector<uint32_t> news, positions(env, new_list, after.size()));

    // Old names: open addressing over (hash's top half | head + 1), each
    // name's positions chained in order through `next`.
    size_t capacity = 16;
    while (capacity < 2 * olds.size()) capacity <<= 1;
    std::vector<uint64_t> slots(capacity, 0);
    std::vector<int32_t> heads;
    std::vector<int32_t> tails;
    std::vector<int32_t> next(olds.size(), -1);
    // Per name, its first old position: the name is read from there.
    std::vector<uint32_t> firsts;
    std::string name;
    std::string other;
    const auto find_slot = [&](const std::string& decoded, uint64_t h) -> size_t {
      const uint64_t tag = h & ~uint64_t{0xffffffff};
      size_t at = static_cast<size_t>(h) & (capacity - 1);
      for (; slots[at] != 0; at = (at + 1) & (capacity - 1)) {
        if ((slots[at] & ~uint64_t{0xffffffff}) != tag) continue;
        const model::Text& t = before.filenames[olds[firsts[(slots[at] & 0xffffffff) - 1]]];
        // Bytes equal to a well-formed name are that name.
        if (t.raw() == decoded) break;
        other.clear();
        t.append_decoded(other);
        if (other == decoded) break;
      }
      return at;
    };
    heads.reserve(olds.size());
    tails.reserve(olds.size());
    firsts.reserve(olds.size());
    for (size_t k = 0; k < olds.size(); ++k) {
      name.clear();
      before.filenames[olds[k]].append_decoded(name);
      const uint64_t h = name_hash(name);
      const size_t at = find_slot(name, h);
      if (slots[at] == 0) {
        heads.push_back(static_cast<int32_t>(k));
        tails.push_back(static_cast<int32_t>(k));
        firsts.push_back(static_cast<uint32_t>(k));
        slots[at] = (h & ~uint64_t{0xffffffff}) | heads.size();
      } else {
        const size_t g = (slots[at] & 0xffffffff) - 1;
        next[static_cast<size_t>(tails[g])] = static_cast<int32_t>(k);
        tails[g] = static_cast<int32_t>(k);
      }
    }
    int32_t* pair = nullptr;
    napi_value pair_buffer, pair_array;
    void* pair_bytes = nullptr;
    VMP_CHECK(check(napi_create_arraybuffer(env, news.size() * 4, &pair_bytes, &pair_buffer),
                    "Failed to create napi ArrayBuffer"));
    VMP_CHECK(check(
        napi_create_typedarray(env, napi_int32_array, news.size(), pair_buffer, 0, &pair_array),
        "Failed to create napi Int32Array"));
    pair = static_cast<int32_t*>(pair_bytes);
    uint8_t* state = nullptr;
    VMP_TRY(napi_value state_array, byte_array(env, news.size(), &state));
    for (size_t k = 0; k < news.size(); ++k) {
      name.clear();
      after.filenames[news[k]].append_decoded(name);
      const size_t at = find_slot(name, name_hash(name));
      pair[k] = -1;
      state[k] = 0;
      if (slots[at] == 0) continue;
      const size_t g = (slots[at] & 0xffffffff) - 1;
      const int32_t o = heads[g];
      if (o < 0) continue;
      heads[g] = next[static_cast<size_t>(o)];
      pair[k] = o;
      state[k] = compare_files(before[olds[static_cast<size_t>(o)]], after[news[k]]);
    }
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
    void* old_data = nullptr;
    void* new_data = nullptr;
    if (napi_unwrap(env, old_handle, &old_data) != napi_ok || old_data == nullptr ||
        napi_unwrap(env, new_handle, &new_data) != napi_ok || new_data == nullptr) {
      return BindingError(napi_invalid_arg, kNotAView);
    }
    const Manifest& nm = static_cast<ViewState*>(new_data)->manifest;
    const Manifest& om = static_cast<ViewState*>(old_data)->manifest;
    const model::FileColumns& after = files_of(nm);
    const model::FileColumns& before = files_of(om);
    VMP_TRY(std::vector<uint32_t> fetching, positions(env, fetching_list, after.size()));
    VMP_TRY(std::vector<uint32_t> olds, positions(env, old_list, before.size()));
    const size_t chunk_count = nm.chunk_list ? nm.chunk_list->elements.size() : 0;
    uint8_t* marks = nullptr;
    VMP_TRY(napi_value out, byte_array(env, chunk_count, &marks));
    const auto index_in = [](const Manifest& m, const model::Guid& g) -> std::optional<uint32_t> {
      if (!m.chunk_list) return std::nullopt;
      std::optional<uint32_t> at = m.chunk_list->chunk_lookup.find(g);
      if (at && *at >= m.chunk_list->elements.size()) at.reset();
      return at;
    };
    // Per new chunk index still to be found among the old build's parts.
    std::vector<uint8_t> open(chunk_count, 0);
    size_t open_count = 0;
    for (const uint32_t i : fetching) {
      for (const model::ChunkPart& part : after[i].chunk_parts) {
        const model::Guid g = part.parent_guid();
        const std::optional<uint32_t> at = index_in(nm, g);
        if (at && marks[*at] == 0) {
          marks[*at] = 1;
          if (index_in(om, g)) {
            open[*at] = 1;
            ++open_count;
          }
        }
      }
    }
    std::optional<model::Guid> last;
    for (size_t k = 0; k < olds.size() && open_count > 0; ++k) {
      for (const model::ChunkPart& part : before[olds[k]].chunk_parts) {
        const model::Guid g = part.parent_guid();
        if (last && last->bytes == g.bytes) continue;
        last = g;
        // The new build's index for this GUID text, as the open map keys it.
        const std::optional<uint32_t> at = index_in(nm, g);
        if (at && open[*at] != 0) {
          open[*at] = 0;
          --open_count;
          marks[*at] = 2;
        }
      }
    }
    return out;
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
    if (!s->names.built()) {
      s->names.build(f);
      report(env, *s, native_bytes(*s));
    }
    const std::optional<uint32_t> at = s->names.find(f, name);
    return number(env, at ? static_cast<double>(*at) : -1);
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A GUID in the form the result shows (lower-case, 8-4-4-4-12), or nothing.
std::optional<model::Guid> guid_of(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  model::Guid g;
  size_t at = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int hi = hex_value(text[at]);
    const int lo = hex_value(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    g.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return g;
}

// findChunk(handle, guid): the index the chunk lookup gives, or -1.
napi_value find_chunk(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    VMP_TRY(napi_value arg, argument(env, info, 1));
    VMP_TRY(std::string text, string_argument(env, arg));
    const Manifest& m = s->manifest;
    const std::optional<model::Guid> guid = guid_of(text);
    std::optional<uint32_t> at;
    if (guid && m.chunk_list) at = m.chunk_list->chunk_lookup.find(*guid);
    if (at && *at >= m.chunk_list->elements.size()) at.reset();
    return number(env, at ? static_cast<double>(*at) : -1);
  });
}

napi_value to_object(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(ViewState * s, state_of(env, info));
    return kept_manifest_to_js(env, s->manifest);
  });
}

napi_value close(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value handle, argument(env, info, 0));
    void* data = nullptr;
    // Closing twice, or what was never a view, does nothing.
    if (napi_remove_wrap(env, handle, &data) == napi_ok && data != nullptr) {
      finalize(env, data, nullptr);
    }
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
    VMP_CHECK(
        check(napi_adjust_external_memory(env, 0, &total), "Failed to read the external memory"));
    return number(env, static_cast<double>(total));
  });
}

}  // namespace

BindingResult<napi_value> view_to_js(napi_env env, Manifest&& manifest) {
  auto s = std::make_unique<ViewState>();
  s->manifest = std::move(manifest);
  napi_value handle;
  VMP_CHECK(check(napi_create_object(env, &handle), "Failed to create napi Object"));
  VMP_CHECK(
      check(napi_wrap(env, handle, s.get(), finalize, nullptr, nullptr), "Failed to wrap a view"));
  ViewState* held_state = s.release();  // the handle owns it now
  report(env, *held_state, native_bytes(*held_state));
  return handle;
}

void register_view_entry(napi_env env, napi_value exports) {
  BindingStatus made = [&]() -> BindingStatus {
    struct Fn {
      const char* name;
      napi_callback cb;
    };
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
    return check(napi_define_properties(env, exports, 1, &entry),
                 "Failed to register the view functions");
  }();
  if (!made.ok()) throw_error(env, std::move(made).error());
}

}  // namespace vorlen_manifests_parser::binding

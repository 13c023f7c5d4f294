// Opening a view: its source read or taken in, and parsed (view.cpp holds
// the handle and its records).
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/async.hpp"
#include "binding/view.hpp"
#include "binding/view_state.hpp"
#include "io/file_read.hpp"

namespace vorlen_manifests_parser::binding::views {

namespace {

// A copy of the caller's bytes, for a view whose records would otherwise
// view them after the call. Out of memory is a returned failure.
Result<std::vector<uint8_t>> copy_of(support::Bytes bytes) {
  try {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return ParseError::io("out of memory");
  } catch (const std::length_error&) {
    return ParseError::io("out of memory");
  }
}

// The bytes of a Buffer or typed array, copied: the view outlives the call.
// Handled as parseManifestBuffer handles its argument.
BindingResult<Result<std::vector<uint8_t>>> copied_bytes(napi_env env, napi_value arg) {
  VMP_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
  Result<std::vector<uint8_t>> out = copy_of(buffer.bytes());
  buffer.release();
  return out;
}

// A view of the caller's bytes. A binary manifest whose payload is inflated
// is parsed in place: its records then view only the inflated bytes the
// Manifest owns, so copying the input (as large as the compressed manifest,
// every page of it written afresh) would buy nothing. Anything whose records
// would view the input (JSON, a stored payload), and memory another thread
// may change meanwhile, is parsed from a copy the view keeps.
BindingResult<Result<Manifest>> parse_for_view(napi_env env, napi_value arg) {
  VMP_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
  const support::Bytes bytes = buffer.bytes();
  Result<Manifest> out = [&]() -> Result<Manifest> {
    // JSON is told by its first byte; the rest takes the binary route.
    if (!buffer.may_be_shared() && !bytes.empty() && bytes[0] != '{') {
      Result<Manifest> in_place = parse_manifest(bytes);
      // A failure holds no view of the input.
      if (!in_place.ok() || in_place->bytes.payload.data() != nullptr) return in_place;
    }
    Result<std::vector<uint8_t>> copy = copy_of(bytes);
    if (!copy.ok()) return std::move(copy).error();
    return parse_manifest(std::move(copy).value());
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

}  // namespace

napi_value open_sync(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value arg, argument(env, info, 0));
    VMP_TRY(bool from_bytes, is_bytes(env, arg));
    std::optional<Result<Manifest>> parsed;
    if (from_bytes) {
      VMP_TRY(Result<Manifest> in_memory, parse_for_view(env, arg));
      parsed.emplace(std::move(in_memory));
    } else {
      VMP_TRY(std::string path, string_argument(env, arg));
      Result<std::vector<uint8_t>> bytes = io::read_whole_file(path);
      parsed.emplace(bytes.ok() ? parse_manifest(std::move(bytes).value())
                                : Result<Manifest>(std::move(bytes).error()));
    }
    Result<Manifest>& outcome = *parsed;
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

// parseAlone(bytes): the native parse of a view's open and nothing more
// (the Manifest is dropped at once): what a benchmark holds an open against.
// undefined, or the parse's failure as a returned Error.
napi_value parse_alone(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value arg, argument(env, info, 0));
    VMP_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
    if (buffer.may_be_shared())
      return BindingError(napi_invalid_arg, "Shared memory is not parsed in place");
    Result<Manifest> outcome = parse_manifest(buffer.bytes());
    buffer.release();
    if (!outcome.ok()) return error_object(env, parse_failure(outcome.error()));
    napi_value undefined;
    VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
    return undefined;
  });
}

}  // namespace vorlen_manifests_parser::binding::views

#include "binding/sync_exports.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/delivery.hpp"
#include "binding/parse_outcome.hpp"
#include "io/file_read.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// Returns the delivered value, or throws the delivery's failure and returns
// no value.
napi_value finish(napi_env env, ParseOutcome&& outcome) {
  BindingResult<napi_value> delivered = deliver(env, std::move(outcome));
  if (delivered.ok()) return delivered.value();
  throw_error(env, std::move(delivered).error());
  return nullptr;
}

// Nothing thrown in C++ may reach the host. Allocation failures inside the
// read and the parse are already returned Errors; what is left here (argument
// or result conversion) is thrown as a GenericFailure.
template <class Body>
napi_value guarded(napi_env env, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw_error(env, BindingError(napi_generic_failure, "out of memory"));
  } catch (const std::exception& e) {
    throw_error(env, BindingError(napi_generic_failure, e.what()));
  } catch (...) {
    throw_error(env, BindingError(napi_generic_failure, "unexpected native failure"));
  }
  return nullptr;
}

}  // namespace

napi_value parse_manifest_sync(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    std::optional<std::string> path = path_argument(env, info);
    if (!path) return nullptr;
    ParseOutcome outcome = [&] {
      Result<std::vector<uint8_t>> bytes = io::read_whole_file(*path);
      if (!bytes.ok()) return read_failure(std::move(bytes).error());
      return parse_bytes(std::move(bytes).value());
    }();
    std::string().swap(*path);
    return finish(env, std::move(outcome));
  });
}

napi_value parse_manifest_buffer(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    BindingResult<napi_value> arg = first_argument(env, info);
    if (!arg.ok()) {
      throw_error(env, std::move(arg).error());
      return nullptr;
    }
    BindingResult<BufferArgument> buffer = BufferArgument::from(env, arg.value());
    if (!buffer.ok()) {
      throw_error(env, std::move(buffer).error());
      return nullptr;
    }
    ParseOutcome outcome = [&] {
      std::vector<uint8_t> copy;
      try {
        const std::span<const uint8_t> view = buffer.value().bytes();
        copy.assign(view.begin(), view.end());
      } catch (const std::bad_alloc&) {
        return read_failure(ParseError::io(IoError::Category::System, "out of memory"));
      }
      return parse_bytes(std::move(copy));
    }();
    buffer.value().release();
    return finish(env, std::move(outcome));
  });
}

}  // namespace vorlen_manifests_parser::binding

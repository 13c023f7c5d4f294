#include "binding/sync_exports.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/delivery.hpp"
#include "io/file_read.hpp"

namespace vorlen_manifests_parser::binding {

napi_value parse_manifest_sync(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(std::string path, path_argument(env, info));
    Result<Manifest> outcome = [&]() -> Result<Manifest> {
      Result<std::vector<uint8_t>> bytes = io::read_whole_file(path);
      if (!bytes.ok()) return std::move(bytes).error();
      return parse_manifest(std::move(bytes).value());
    }();
    std::string().swap(path);
    return deliver(env, std::move(outcome));
  });
}

napi_value parse_manifest_buffer(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_TRY(napi_value arg, first_argument(env, info));
    VMP_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
    // The caller's bytes are read in place when they are this thread's own:
    // nothing else runs on it while the call lasts, and the reference keeps
    // them alive. Shared memory may change under the parse, which checks a
    // text and reads it again later, so the parse gets a private copy.
    Result<Manifest> outcome = [&]() -> Result<Manifest> {
      if (!buffer.may_be_shared()) return parse_manifest(buffer.bytes());
      std::vector<uint8_t> copy;
      try {
        copy.assign(buffer.bytes().begin(), buffer.bytes().end());
      } catch (const std::bad_alloc&) {
        return ParseError::io("out of memory");
      } catch (const std::length_error&) {
        return ParseError::io("out of memory");
      }
      return parse_manifest(std::move(copy));
    }();
    BindingResult<napi_value> delivered = deliver(env, std::move(outcome));
    buffer.release();
    return delivered;
  });
}

}  // namespace vorlen_manifests_parser::binding

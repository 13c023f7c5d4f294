#include "binding/sync_exports.hpp"

#include <string>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/delivery.hpp"
#include "io/file_read.hpp"

namespace vorlen_manifests_parser::binding {

napi_value parse_manifest_sync(napi_env env, napi_callback_info info) {
  return entry_point(env, [&]() -> BindingResult<napi_value> {
    VMP_NAPI_TRY(std::string path, path_argument(env, info));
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
    VMP_NAPI_TRY(napi_value arg, first_argument(env, info));
    VMP_NAPI_TRY(BufferArgument buffer, BufferArgument::from(env, arg));
    // The caller's bytes are read in place: nothing else runs on this thread
    // while the call lasts, and the reference keeps them alive.
    Result<Manifest> outcome = parse_manifest(buffer.bytes());
    BindingResult<napi_value> delivered = deliver(env, std::move(outcome));
    buffer.release();
    return delivered;
  });
}

}  // namespace vorlen_manifests_parser::binding

// Registration: the export table, and the environment's instance. Nothing
// else happens at load; what an environment holds goes with its instance
// data when it is torn down.
#include <node_api.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "binding/async.hpp"
#include "binding/buffer_release.hpp"
#include "binding/errors.hpp"
#include "binding/instance.hpp"
#include "binding/result_builder.hpp"
#include "binding/result_objects.hpp"
#include "binding/sync_exports.hpp"
#include "binding/verify_entry.hpp"
#include "binding/view.hpp"
#include "runtime/runtime.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

struct Export {
  std::string_view js_name;        // NUL-terminated: the literals below
  std::string_view internal_name;  // named only when registration fails
  napi_callback callback;
};

// Registered in this order.
constexpr std::array kExports = {
    Export{"parseManifestSync", "parse_manifest_sync", parse_manifest_sync},
    Export{"parseManifestAsync", "parse_manifest_async", parse_manifest_async},
    Export{"parseManifestBuffer", "parse_manifest_buffer", parse_manifest_buffer},
};

// A later load (a worker thread, say) waits until the first load has
// finished its whole registration. Process-wide by nature, as loads are.
std::atomic<bool> g_first_registration_done{false};
std::mutex g_first_registration;

BindingStatus create_export(napi_env env, napi_value exports, const Export& e) {
  napi_value fn;
  VMP_CHECK(
      check(napi_create_function(env, e.js_name.data(), e.js_name.size(), e.callback, nullptr, &fn),
            [&] { return "Failed to register function `" + std::string(e.internal_name) + "`"; }));
  return check(napi_set_named_property(env, exports, e.js_name.data(), fn),
               [&] { return "Failed to register export `" + std::string(e.js_name) + "`"; });
}

BindingResult<napi_value> register_module(napi_env env, napi_value exports) {
  // A failure is thrown and the next export is still registered; the first
  // exception thrown stays pending for the host's loader to report.
  for (const Export& e : kExports) {
    BindingStatus made = create_export(env, exports, e);
    if (!made.ok()) throw_error(env, std::move(made).error());
  }
  register_verify_entry(env, exports);
  register_view_entry(env, exports);
  VMP_CHECK(attach_instance(env));
  runtime::set_burst_end_hook(&buffers_burst_over);
  VMP_CHECK(prepare_settlement(env));
  // Compiled now, before other code of the environment can replace the
  // intrinsics it takes; should this fail, the first conversion tries again.
  if (!result_builder(env).ok()) {
    bool pending = false;
    napi_value ignored;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending)
      napi_get_and_clear_last_exception(env, &ignored);
  }
  return exports;
}

}  // namespace

}  // namespace vorlen_manifests_parser::binding

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  namespace b = vorlen_manifests_parser::binding;
  // The exports made so far stay in place whatever fails.
  b::entry_point(env, [&]() -> b::BindingResult<napi_value> {
    if (!b::g_first_registration_done.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(b::g_first_registration);
      if (!b::g_first_registration_done.load(std::memory_order_relaxed)) {
        b::BindingResult<napi_value> first = b::register_module(env, exports);
        b::g_first_registration_done.store(true, std::memory_order_release);
        return first;
      }
    }
    return b::register_module(env, exports);
  });
  return exports;
}

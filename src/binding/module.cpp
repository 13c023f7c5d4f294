// Registration: the export table, the loaded-instance count and the exports
// finalizer. Nothing else happens at load or unload.
#include <node_api.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>
#include <thread>

#include "binding/async.hpp"
#include "binding/delivery.hpp"
#include "binding/lifecycle.hpp"
#include "binding/napi_util.hpp"
#include "binding/sync_exports.hpp"
#include "binding/verify_entry.hpp"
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

std::atomic<uint32_t> g_loaded_instances{0};
std::atomic<bool> g_first_registration_done{false};
std::mutex g_first_registration;

// The native value wrapped onto each exports object; its finalizer is how we
// learn that an instance has gone.
struct InstanceRecord {
  std::thread::id thread;
};

void finalize_instance(napi_env, void* data, void*) {
  delete static_cast<InstanceRecord*>(data);
  if (g_loaded_instances.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  try {
    runtime::shutdown_runtime();
  } catch (...) {
    // The host is collecting the exports object; there is nobody to tell.
  }
}

void register_exports(napi_env env, napi_value exports) {
  g_loaded_instances.fetch_add(1, std::memory_order_acq_rel);

  // A failure is thrown and the next export is still registered; the first
  // exception thrown stays pending for the host's loader to report.
  for (const Export& e : kExports) {
    napi_value fn;
    const napi_status created =
        napi_create_function(env, e.js_name.data(), e.js_name.size(), e.callback, nullptr, &fn);
    if (created != napi_ok) {
      throw_error(env, BindingError(created, "Failed to register function `" +
                                                 std::string(e.internal_name) + "`"));
      continue;
    }
    const napi_status set = napi_set_named_property(env, exports, e.js_name.data(), fn);
    if (set != napi_ok) {
      throw_error(env,
                  BindingError(set, "Failed to register export `" + std::string(e.js_name) + "`"));
    }
  }

  register_verify_entry(env, exports);

  auto* record = new InstanceRecord{std::this_thread::get_id()};
  const napi_status wrapped = napi_wrap(env, exports, record, finalize_instance, nullptr, nullptr);
  if (wrapped != napi_ok) {
    delete record;
    throw_error(env, BindingError(wrapped, "Failed to add remove thread id cleanup hook"));
  }

  mark_js_thread();
  runtime::start_runtime();  // may throw; caught at the entry
}

}  // namespace

}  // namespace vorlen_manifests_parser::binding

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env, napi_value exports) {
  namespace b = vorlen_manifests_parser::binding;
  try {
    // A later load (a worker thread, say) waits until the first load has
    // finished its whole registration.
    if (!b::g_first_registration_done.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(b::g_first_registration);
      if (!b::g_first_registration_done.load(std::memory_order_relaxed)) {
        b::register_exports(env, exports);
        b::g_first_registration_done.store(true, std::memory_order_release);
        return exports;
      }
    }
    b::register_exports(env, exports);
  } catch (...) {
    // Only an allocation in a failure message can get here; the exports made
    // so far stay in place.
    b::throw_error(env, b::BindingError(napi_generic_failure, "out of memory"));
  }
  return exports;
}

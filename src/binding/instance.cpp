#include "binding/instance.hpp"

#include "platform/module.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// Runs when the environment is torn down. Dropping the runtime may shut it
// down, which waits for parses still running; nothing is left to tell, so
// the statuses of the deletes are not looked at.
void finalize_instance(napi_env env, void* data, void*) {
  std::unique_ptr<Instance> instance(static_cast<Instance*>(data));
  if (instance->builder != nullptr) napi_delete_reference(env, instance->builder);
}

}  // namespace

BindingStatus attach_instance(napi_env env) {
  void* existing = nullptr;
  VMP_CHECK(check(napi_get_instance_data(env, &existing), "Failed to get the instance data"));
  if (existing != nullptr) return Unit{};
  platform::pin_module();
  auto instance = std::make_unique<Instance>();
  instance->runtime = runtime::shared_runtime();
  VMP_CHECK(check(napi_set_instance_data(env, instance.get(), finalize_instance, nullptr),
                  "Failed to set the instance data"));
  instance.release();  // the environment owns it now
  return Unit{};
}

BindingResult<Instance*> instance_of(napi_env env) {
  void* data = nullptr;
  VMP_CHECK(check(napi_get_instance_data(env, &data), "Failed to get the instance data"));
  if (data == nullptr) {
    return BindingError(napi_generic_failure, "The module was not registered in this environment");
  }
  return static_cast<Instance*>(data);
}

}  // namespace vorlen_manifests_parser::binding

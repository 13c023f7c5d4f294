// What this module keeps for one environment (the main thread's, or a
// worker's): held as the environment's instance data and freed with it.
#pragma once

#include <node_api.h>

#include <memory>

#include "binding/errors.hpp"
#include "runtime/runtime.hpp"

namespace vorlen_manifests_parser::binding {

// The asynchronous settlements of one environment (async.cpp).
struct SettleQueue;

struct Instance {
  // The process's runtime, shared with every other environment; the last
  // environment to go shuts it down.
  std::shared_ptr<runtime::Runtime> runtime;
  // The compiled result builder's functions, by name (result_builder.hpp).
  napi_ref builder = nullptr;
  // The asynchronous settlements that are converting in slices.
  std::shared_ptr<SettleQueue> settling;
};

// Makes the instance of `env` on its first registration there; a later
// registration in the same environment keeps it. JavaScript thread only.
BindingStatus attach_instance(napi_env env);

// The instance of `env`. JavaScript thread only.
BindingResult<Instance*> instance_of(napi_env env);

}  // namespace vorlen_manifests_parser::binding

/*
 * Routes a parse's outcome: a manifest is moved into its conversion, a failure goes through
 * parse_failure into error_object.
 */
#include "binding/delivery.hpp"

#include <utility>

#include "binding/result_objects.hpp"

namespace vorlen_manifests_parser::binding {

BindingResult<napi_value> deliver(napi_env env, Result<Manifest>&& outcome) {
  if (outcome.ok()) return manifest_to_js(env, std::move(outcome).value());
  return error_object(env, parse_failure(outcome.error()));
}

}  // namespace vorlen_manifests_parser::binding

#include "binding/delivery.hpp"

#include <string_view>
#include <utility>

#include "binding/result_objects.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

BindingResult<napi_value> new_error(napi_env env, const BindingError& error) {
  const std::string_view code_text = error.code();
  napi_value code, message, value;
  VMP_NAPI_CHECK(check(napi_create_string_utf8(env, code_text.data(), code_text.size(), &code),
                       "Failed to create the error code string"));
  VMP_NAPI_CHECK(
      check(napi_create_string_utf8(env, error.reason().data(), error.reason().size(), &message),
            "Failed to create the error message string"));
  VMP_NAPI_CHECK(
      check(napi_create_error(env, code, message, &value), "Failed to create napi error"));
  return value;
}

}  // namespace

BindingResult<napi_value> deliver(napi_env env, ParseOutcome&& outcome) {
  if (outcome.index() == 0) return manifest_to_js(env, std::move(std::get<0>(outcome)));
  return new_error(env, std::get<1>(outcome));
}

napi_value error_value(napi_env env, BindingError&& error) {
  if (error.has_exception()) {
    napi_ref ref = error.take_exception();
    napi_value exception = nullptr;
    bool is_error = false;
    const bool usable = napi_get_reference_value(env, ref, &exception) == napi_ok &&
                        exception != nullptr &&
                        napi_is_error(env, exception, &is_error) == napi_ok && is_error;
    napi_delete_reference(env, ref);
    if (usable) return exception;
  }
  BindingResult<napi_value> made = new_error(env, error);
  return made.ok() ? made.value() : nullptr;
}

void throw_error(napi_env env, BindingError&& error) {
  if (error.status() == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  napi_value value = error_value(env, std::move(error));
  if (value != nullptr) napi_throw(env, value);
}

}  // namespace vorlen_manifests_parser::binding

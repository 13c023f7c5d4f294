#include "binding/errors.hpp"

#include <array>
#include <string_view>

namespace vorlen_manifests_parser::binding {

namespace {
// Indexed by napi_status; the numbers are the host's.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
}  // namespace

std::string_view status_name(int32_t status) {
  // A BindingError carries 1024 for a status outside 1 to 22; that fails this test against 23
  // names and reads as Unknown.
  if (status >= 0 && status < static_cast<int32_t>(kStatusNames.size()))
    return kStatusNames[status];
  return "Unknown";
}

BindingError parse_failure(const ParseError& error) {
  return BindingError(napi_generic_failure, error.text());
}

BindingError out_of_memory() {
  return BindingError(napi_generic_failure, contract::kOutOfMemory);
}

BindingResult<napi_value> error_object(napi_env env, const BindingError& error) {
  const std::string_view code_text = error.code();
  napi_value code, message, value;
  VMP_CHECK(check(napi_create_string_utf8(env, code_text.data(), code_text.size(), &code),
                  "Failed to create the error code string"));
  VMP_CHECK(
      check(napi_create_string_utf8(env, error.reason().data(), error.reason().size(), &message),
            "Failed to create the error message string"));
  VMP_CHECK(check(napi_create_error(env, nullptr, message, &value), "Failed to create napi error"));
  // Defined rather than set (as a code handed to napi_create_error would be),
  // so that no setter or Proxy on the prototype chain runs or swallows it.
  const napi_property_descriptor code_property{
      "code",
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      code,
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
      nullptr};
  VMP_CHECK(
      check(napi_define_properties(env, value, 1, &code_property), "Failed to create napi error"));
  return value;
}

// The calls below make the failure's own value; when the host refuses one of
// them there is nothing left to report it with, so their statuses only
// decide whether to go on.

napi_value error_value(napi_env env, BindingError&& error) {
  if (error.has_exception()) {
    napi_ref ref = error.take_exception();
    napi_value exception = nullptr;
    bool is_error = false;
    const bool usable = napi_get_reference_value(env, ref, &exception) == napi_ok &&
                        exception != nullptr &&
                        napi_is_error(env, exception, &is_error) == napi_ok && is_error;
    // take_exception gave up ownership, so the reference is deleted here whether or not the
    // exception is usable; its handle stays valid in the current handle scope.
    napi_delete_reference(env, ref);
    if (usable) return exception;
  }
  BindingResult<napi_value> made = error_object(env, error);
  return made.ok() ? made.value() : nullptr;
}

void throw_error(napi_env env, BindingError&& error) {
  // This status reports an exception already pending in the environment, so the error is dropped
  // without building a value for it.
  if (error.status() == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  napi_value value = error_value(env, std::move(error));
  // Null means the host refused to build the Error, and then nothing is thrown.
  if (value != nullptr) napi_throw(env, value);
}

// Clears the pending JavaScript exception and keeps it in a GenericFailure
// whose reason is the exception's own text.
BindingError caught_exception(napi_env env) {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) {
    return BindingError(napi_generic_failure, contract::kJavaScriptException);
  }
  std::string reason = contract::kJavaScriptException;
  napi_value as_string;
  if (napi_coerce_to_string(env, exception, &as_string) == napi_ok) {
    size_t length = 0;
    if (napi_get_value_string_utf8(env, as_string, nullptr, 0, &length) == napi_ok) {
      std::string text(length + 1, '\0');
      size_t written = 0;
      if (napi_get_value_string_utf8(env, as_string, text.data(), text.size(), &written) ==
          napi_ok) {
        text.resize(written);
        reason = std::move(text);
      }
    }
  } else {
    // The exception's own toString threw; that one is not ours to report.
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  BindingError error(napi_generic_failure, std::move(reason));
  napi_ref ref;
  if (napi_create_reference(env, exception, 1, &ref) == napi_ok) error.capture(env, ref);
  return error;
}

}  // namespace vorlen_manifests_parser::binding

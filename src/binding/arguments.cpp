#include "binding/arguments.hpp"

#include <string_view>
#include <utility>

#include "binding/delivery.hpp"
#include "binding/lifecycle.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

constexpr std::string_view kExpectedString = "` into a UTF-8 string";

// Clears the pending JavaScript exception and keeps it in a GenericFailure
// whose reason is the exception's own text.
BindingError capture_exception(napi_env env) {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || exception == nullptr) {
    return BindingError(napi_generic_failure, "JavaScript exception");
  }
  std::string reason = "JavaScript exception";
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

// A failed step while describing a value: a raised exception wins over the
// step's own status.
BindingError step_failure(napi_env env, napi_status status, const char* message) {
  bool pending = false;
  if (status == napi_pending_exception ||
      (napi_is_exception_pending(env, &pending) == napi_ok && pending)) {
    return capture_exception(env);
  }
  return BindingError(status, message);
}

// The UTF-8 text of a value the host already holds as a string.
BindingResult<std::string> read_utf8(napi_env env, napi_value value, const char* message) {
  size_t length = 0;
  napi_status s = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (s != napi_ok) return step_failure(env, s, message);
  std::string text(length + 1, '\0');
  size_t written = 0;
  s = napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
  if (s != napi_ok) return step_failure(env, s, message);
  text.resize(written);
  return text;
}

BindingResult<std::string> json_stringify(napi_env env, napi_value value) {
  napi_value global, json, stringify, undefined, result;
  napi_status s = napi_get_global(env, &global);
  if (s != napi_ok) return step_failure(env, s, "Failed to get the global object");
  s = napi_get_named_property(env, global, "JSON", &json);
  if (s != napi_ok) return step_failure(env, s, "Failed to get the global JSON object");
  s = napi_get_named_property(env, json, "stringify", &stringify);
  if (s != napi_ok) return step_failure(env, s, "Failed to get JSON.stringify");
  s = napi_get_undefined(env, &undefined);
  if (s != napi_ok) return step_failure(env, s, "Failed to get undefined");
  s = napi_call_function(env, undefined, stringify, 1, &value, &result);
  if (s != napi_ok) return step_failure(env, s, "Failed to call JSON.stringify");
  return read_utf8(env, result, "Failed to read the text that JSON.stringify returned");
}

BindingResult<std::string> describe(napi_env env, napi_value value) {
  napi_valuetype type;
  const napi_status s = napi_typeof(env, value, &type);
  if (s != napi_ok) return step_failure(env, s, "Failed to get the type of a JavaScript value");
  switch (type) {
    case napi_undefined:
      return std::string("Undefined");
    case napi_null:
      return std::string("Null");
    case napi_string:
      return std::string("String");
    case napi_symbol:
      return std::string("Symbol");
    case napi_external:
      return std::string("External");
    case napi_boolean:
    case napi_number: {
      napi_value as_string;
      const napi_status cs = napi_coerce_to_string(env, value, &as_string);
      if (cs != napi_ok) return step_failure(env, cs, "Failed to coerce a value to a string");
      VMP_NAPI_TRY(std::string text, read_utf8(env, as_string, "Failed to read a coerced value"));
      return std::string(type == napi_boolean ? "Boolean " : "Number ") + text + " ";
    }
    case napi_object: {
      VMP_NAPI_TRY(std::string text, json_stringify(env, value));
      return "Object " + text;
    }
    case napi_function: {
      napi_value name_value;
      const napi_status ns = napi_get_named_property(env, value, "name", &name_value);
      if (ns != napi_ok) return step_failure(env, ns, "Failed to get the name of a function");
      VMP_NAPI_TRY(std::string name, read_utf8(env, name_value, "Failed to read a function name"));
      return "function " + (name.empty() ? std::string("anonymous") : name) + "(..) ";
    }
    default:
      return std::string("Unknown");
  }
}

BindingError conversion_failure(napi_env env, napi_value value, napi_status status,
                                std::string_view prefix) {
  BindingResult<std::string> description = describe(env, value);
  if (!description.ok()) return std::move(description).error();
  std::string message(prefix);
  message += description.value();
  message += kExpectedString;
  return BindingError(status, std::move(message));
}

}  // namespace

BindingResult<napi_value> first_argument(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  VMP_NAPI_CHECK(check(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr),
                       "Failed to initialize napi function call."));
  return argv[0];
}

BindingResult<std::string> string_argument(napi_env env, napi_value value) {
  size_t length = 0;
  napi_status s = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (s != napi_ok)
    return conversion_failure(env, value, s, "Failed to convert JavaScript value `");
  std::string text(length + 1, '\0');
  size_t written = 0;
  s = napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
  if (s != napi_ok) return conversion_failure(env, value, s, "Failed to convert napi `");
  text.resize(written);
  return text;
}

std::optional<std::string> path_argument(napi_env env, napi_callback_info info) {
  BindingResult<napi_value> arg = first_argument(env, info);
  if (!arg.ok()) {
    throw_error(env, std::move(arg).error());
    return std::nullopt;
  }
  BindingResult<std::string> path = string_argument(env, arg.value());
  if (!path.ok()) {
    throw_error(env, std::move(path).error());
    return std::nullopt;
  }
  return std::move(path).value();
}

BindingResult<BufferArgument> BufferArgument::from(napi_env env, napi_value value) {
  napi_ref ref;
  VMP_NAPI_CHECK(
      check(napi_create_reference(env, value, 1, &ref), "Failed to create reference from Buffer"));
  void* data = nullptr;
  size_t length = 0;
  const napi_status s = napi_get_buffer_info(env, value, &data, &length);
  if (s != napi_ok) {
    napi_delete_reference(env, ref);
    return BindingError(s, "Failed to get Buffer pointer and length");
  }
  return BufferArgument(env, ref, static_cast<const uint8_t*>(data), length);
}

BufferArgument::BufferArgument(BufferArgument&& other) noexcept
    : env_(other.env_),
      ref_(std::exchange(other.ref_, nullptr)),
      data_(other.data_),
      length_(other.length_) {}

BufferArgument::~BufferArgument() {
  release();
}

void BufferArgument::release() {
  if (ref_ == nullptr) return;
  napi_ref ref = std::exchange(ref_, nullptr);
  data_ = nullptr;
  length_ = 0;
  // References are only ever dropped on a JavaScript thread of this module,
  // which every caller of this type is.
  if (!is_js_thread()) return;
  uint32_t count = 0;
  const napi_status unref = napi_reference_unref(env_, ref, &count);
  if (unref != napi_ok)
    throw_error(env_, BindingError(unref, "Failed to unref Buffer reference in drop"));
  const napi_status del = napi_delete_reference(env_, ref);
  if (del != napi_ok)
    throw_error(env_, BindingError(del, "Failed to delete Buffer reference in drop"));
}

}  // namespace vorlen_manifests_parser::binding

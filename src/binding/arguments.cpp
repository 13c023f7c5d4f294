#include "binding/arguments.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlen_manifests_parser::binding {

namespace {

// The UTF-8 text of a value the host already holds as a string.
BindingResult<std::string> read_utf8(napi_env env, napi_value value, const char* message) {
  size_t length = 0;
  VMP_CHECK(
      check(RunsScript{env}, napi_get_value_string_utf8(env, value, nullptr, 0, &length), message));
  std::string text(length + 1, '\0');
  size_t written = 0;
  VMP_CHECK(check(RunsScript{env},
                  napi_get_value_string_utf8(env, value, text.data(), text.size(), &written),
                  message));
  text.resize(written);
  return text;
}

BindingResult<napi_value> json_stringify(napi_env env, napi_value value) {
  napi_value global, json, stringify, undefined, result;
  VMP_CHECK(
      check(RunsScript{env}, napi_get_global(env, &global), "Failed to get the global object"));
  VMP_CHECK(check(RunsScript{env}, napi_get_named_property(env, global, "JSON", &json),
                  "Failed to get the global JSON object"));
  VMP_CHECK(check(RunsScript{env}, napi_get_named_property(env, json, "stringify", &stringify),
                  "Failed to get JSON.stringify"));
  VMP_CHECK(check(RunsScript{env}, napi_get_undefined(env, &undefined), "Failed to get undefined"));
  VMP_CHECK(check(RunsScript{env},
                  napi_call_function(env, undefined, stringify, 1, &value, &result),
                  "Failed to call JSON.stringify"));
  return result;
}

// A description longer than this is cut, and a list whose text would surely
// exceed it is described by its kind and length without being written out:
// a message must stay small even when the value is a 300 MB Buffer.
constexpr size_t kDescriptionLimit = 4096;
// The shortest JSON text per element: `"7":0,` for a typed array, `0,` for an
// array.
constexpr size_t kMinTypedElementText = 6;
constexpr size_t kMinArrayElementText = 2;

const char* typed_array_name(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
      return "Int8Array";
    case napi_uint8_array:
      return "Uint8Array";
    case napi_uint8_clamped_array:
      return "Uint8ClampedArray";
    case napi_int16_array:
      return "Int16Array";
    case napi_uint16_array:
      return "Uint16Array";
    case napi_int32_array:
      return "Int32Array";
    case napi_uint32_array:
      return "Uint32Array";
    case napi_float32_array:
      return "Float32Array";
    case napi_float64_array:
      return "Float64Array";
    case napi_bigint64_array:
      return "BigInt64Array";
    case napi_biguint64_array:
      return "BigUint64Array";
  }
  // A kind this switch does not list, as a newer host may have, still gets a usable name.
  return "TypedArray";
}

// The value's own constructor name ("Buffer" for a Buffer), or `fallback` when
// it has none that reads as a short string. Nothing raised here is reported.
std::string constructor_name(napi_env env, napi_value value, const char* fallback) {
  napi_value ctor, name;
  napi_valuetype type;
  size_t length = 0;
  char text[64];
  // Each step runs only if the one before it succeeded. The host truncates to the buffer, so 63
  // bytes may be a cut name and gives the fallback; 62 is the longest name accepted.
  if (napi_get_named_property(env, value, "constructor", &ctor) == napi_ok &&
      napi_typeof(env, ctor, &type) == napi_ok && type == napi_function &&
      napi_get_named_property(env, ctor, "name", &name) == napi_ok &&
      napi_typeof(env, name, &type) == napi_ok && type == napi_string &&
      napi_get_value_string_utf8(env, name, text, sizeof text, &length) == napi_ok && length > 0 &&
      length + 1 < sizeof text) {
    return std::string(text, length);
  }
  bool pending = false;
  // A throwing getter for `constructor` or `name` lands here. The exception has to be cleared or
  // the rest of the description would fail.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  return fallback;
}

// For a typed array or an array whose JSON text would exceed the limit: its
// kind and length, e.g. "Buffer(1048576)". Nothing for any other value.
BindingResult<std::optional<std::string>> long_list(napi_env env, napi_value value) {
  bool is = false;
  VMP_CHECK(check(RunsScript{env}, napi_is_typedarray(env, value, &is),
                  "Failed to ask whether a value is a typed array"));
  if (is) {
    napi_typedarray_type type;
    size_t length = 0;
    VMP_CHECK(check(RunsScript{env},
                    napi_get_typedarray_info(env, value, &type, &length, nullptr, nullptr, nullptr),
                    "Failed to get the length of a typed array"));
    if (length <= kDescriptionLimit / kMinTypedElementText) return std::optional<std::string>();
    return std::optional<std::string>(constructor_name(env, value, typed_array_name(type)) + "(" +
                                      std::to_string(length) + ")");
  }
  VMP_CHECK(check(RunsScript{env}, napi_is_array(env, value, &is),
                  "Failed to ask whether a value is an array"));
  if (!is) return std::optional<std::string>();
  uint32_t length = 0;
  VMP_CHECK(check(RunsScript{env}, napi_get_array_length(env, value, &length),
                  "Failed to get the length of an array"));
  if (length <= kDescriptionLimit / kMinArrayElementText) return std::optional<std::string>();
  return std::optional<std::string>("Array(" + std::to_string(length) + ")");
}

// Cuts `text` to the limit at a character boundary, marking the cut.
void cut_to_limit(std::string& text) {
  if (text.size() <= kDescriptionLimit) return;
  // text[at] is the first byte dropped. If it is a continuation byte, the cut would split a
  // character, so it moves back to the lead byte: for a three-byte character starting at 4094,
  // from 4096 to 4094.
  size_t at = kDescriptionLimit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  // Added after the cut, so the result can exceed the limit by these three bytes.
  text += "\xE2\x80\xA6";  // …
}

// At most the limit's worth of a string's UTF-8 text, cut as above: only
// that much is ever copied out of the host.
BindingResult<std::string> read_utf8_prefix(napi_env env, napi_value value) {
  const char* message = "Failed to read the text that JSON.stringify returned";
  size_t length = 0;
  VMP_CHECK(
      check(RunsScript{env}, napi_get_value_string_utf8(env, value, nullptr, 0, &length), message));
  // A few spare bytes, so the cut can tell that more followed.
  std::string text(std::min(length, kDescriptionLimit + 4) + 1, '\0');
  size_t written = 0;
  VMP_CHECK(check(RunsScript{env},
                  napi_get_value_string_utf8(env, value, text.data(), text.size(), &written),
                  message));
  text.resize(written);
  cut_to_limit(text);
  return text;
}

BindingResult<std::string> describe(napi_env env, napi_value value) {
  napi_valuetype type;
  VMP_CHECK(check(RunsScript{env}, napi_typeof(env, value, &type),
                  "Failed to get the type of a JavaScript value"));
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
      VMP_CHECK(check(RunsScript{env}, napi_coerce_to_string(env, value, &as_string),
                      "Failed to coerce a value to a string"));
      VMP_TRY(std::string text, read_utf8(env, as_string, "Failed to read a coerced value"));
      return std::string(type == napi_boolean ? "Boolean " : "Number ") + text + " ";
    }
    case napi_object: {
      VMP_TRY(std::optional<std::string> list, long_list(env, value));
      if (list) return "Object " + *list;
      VMP_TRY(napi_value json, json_stringify(env, value));
      VMP_TRY(std::string text, read_utf8_prefix(env, json));
      return "Object " + text;
    }
    case napi_function: {
      napi_value name_value;
      VMP_CHECK(check(RunsScript{env}, napi_get_named_property(env, value, "name", &name_value),
                      "Failed to get the name of a function"));
      VMP_TRY(std::string name, read_utf8(env, name_value, "Failed to read a function name"));
      cut_to_limit(name);
      return "function " + (name.empty() ? std::string("anonymous") : name) + "(..) ";
    }
    default:
      return std::string("Unknown");
  }
}

BindingError conversion_failure(napi_env env, napi_value value, napi_status status,
                                std::string_view prefix) {
  BindingResult<std::string> description = describe(env, value);
  // A failure while describing replaces the conversion error, so a JavaScript exception raised by
  // the value itself is what the caller gets.
  if (!description.ok()) return std::move(description).error();
  std::string message(prefix);
  message += description.value();
  message += contract::kConvertSuffix;
  return BindingError(status, std::move(message));
}

}  // namespace

BindingResult<napi_value> first_argument(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1] = {nullptr};
  VMP_CHECK(check(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr),
                  "Failed to initialize napi function call."));
  return argv[0];
}

BindingResult<std::string> string_argument(napi_env env, napi_value value) {
  size_t length = 0;
  // Doubles as the type check: the host refuses a non-string here, before anything is allocated.
  // The two prefixes tell which of the reads failed.
  napi_status s = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (s != napi_ok) return conversion_failure(env, value, s, contract::kConvertValuePrefix);
  std::string text(length + 1, '\0');
  size_t written = 0;
  s = napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
  if (s != napi_ok) return conversion_failure(env, value, s, contract::kConvertBytesPrefix);
  // Sized by count and not by the first NUL, so a NUL inside the string is kept.
  text.resize(written);
  return text;
}

BindingResult<std::string> path_argument(napi_env env, napi_callback_info info) {
  VMP_TRY(napi_value arg, first_argument(env, info));
  return string_argument(env, arg);
}

namespace {

// The host's word on the memory behind a view: shared unless its buffer is
// an ArrayBuffer (a SharedArrayBuffer is not one). Whatever the host cannot
// say counts as shared, so the worst it costs is a copy.
bool view_may_be_shared(napi_env env, napi_value view) {
  napi_value buffer = nullptr;
  bool is = false;
  if (napi_is_typedarray(env, view, &is) == napi_ok && is) {
    if (napi_get_typedarray_info(env, view, nullptr, nullptr, nullptr, &buffer, nullptr) !=
        napi_ok) {
      return true;
    }
  } else if (napi_is_dataview(env, view, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, view, nullptr, nullptr, &buffer, nullptr) != napi_ok) {
      return true;
    }
  } else {
    return true;
  }
  bool own = false;
  return buffer == nullptr || napi_is_arraybuffer(env, buffer, &own) != napi_ok || !own;
}

}  // namespace

BindingResult<BufferArgument> BufferArgument::from(napi_env env, napi_value value) {
  // Node refuses a reference to these; some hosts (Deno) take one, and the
  // message would then differ from host to host.
  napi_valuetype type = napi_undefined;
  VMP_CHECK(check(napi_typeof(env, value, &type), "Failed to create reference from Buffer"));
  if (type == napi_undefined || type == napi_null || type == napi_boolean || type == napi_number ||
      type == napi_string || type == napi_bigint) {
    return BindingError(napi_invalid_arg, "Failed to create reference from Buffer");
  }
  napi_ref ref;
  VMP_CHECK(
      check(napi_create_reference(env, value, 1, &ref), "Failed to create reference from Buffer"));
  void* data = nullptr;
  size_t length = 0;
  // Some hosts abort in napi_get_buffer_info on a value that is not a view
  // instead of returning a status; asked first, the answer is the status
  // the others give.
  bool is_buffer = false;
  napi_status status = napi_is_buffer(env, value, &is_buffer);
  if (status == napi_ok && !is_buffer) status = napi_invalid_arg;
  if (status == napi_ok) status = napi_get_buffer_info(env, value, &data, &length);
  BindingStatus info = check(status, "Failed to get Buffer pointer and length");
  if (!info.ok()) {
    napi_delete_reference(env, ref);
    return std::move(info).error();
  }
  return BufferArgument(env, ref, static_cast<const uint8_t*>(data), length,
                        view_may_be_shared(env, value));
}

BufferArgument::BufferArgument(BufferArgument&& other) noexcept
    : env_(other.env_),
      ref_(std::exchange(other.ref_, nullptr)),
      data_(other.data_),
      length_(other.length_),
      may_be_shared_(other.may_be_shared_) {}

BufferArgument::~BufferArgument() {
  release();
}

void BufferArgument::release() {
  if (ref_ == nullptr) return;
  // Nulled before any host call, so a second release, including the destructor's, returns at once.
  // bytes() is empty from here on.
  napi_ref ref = std::exchange(ref_, nullptr);
  data_ = nullptr;
  length_ = 0;
  uint32_t count = 0;
  BindingStatus unref =
      check(napi_reference_unref(env_, ref, &count), "Failed to unref Buffer reference in drop");
  if (!unref.ok()) throw_error(env_, std::move(unref).error());
  // Deletion is tried even when the unref failed, so one failure does not leave the reference
  // behind.
  BindingStatus deleted =
      check(napi_delete_reference(env_, ref), "Failed to delete Buffer reference in drop");
  if (!deleted.ok()) throw_error(env_, std::move(deleted).error());
}

namespace {

BindingResult<std::string> named_string(napi_env env, napi_value value, const char* what) {
  // Converted once: a UTF-16 unit takes at most three bytes (a pair, four),
  // and the host knows a string's UTF-16 length without a pass over it.
  size_t units = 0;
  VMP_CHECK(check(napi_get_value_string_utf16(env, value, nullptr, 0, &units),
                  [&] { return std::string(what) + " must be a string"; }));
  std::string out(units * 3, '\0');
  size_t length = 0;
  VMP_CHECK(check(napi_get_value_string_utf8(env, value, out.data(), out.size() + 1, &length),
                  "Failed to read a string argument"));
  out.resize(length);
  return out;
}

template <class T>
BindingResult<std::span<const T>> typed_array(napi_env env, napi_value value,
                                              napi_typedarray_type want, const char* what) {
  bool is_typed = false;
  VMP_CHECK(check(napi_is_typedarray(env, value, &is_typed), "Failed to inspect an argument"));
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  if (is_typed) {
    VMP_CHECK(check(napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr),
                    "Failed to read a typed array"));
  }
  if (!is_typed || type != want) {
    return BindingError(napi_invalid_arg, std::string(what) + " has the wrong type");
  }
  return std::span<const T>(static_cast<const T*>(data), length);
}

}  // namespace

BindingResult<MethodArguments> method_arguments(napi_env env, napi_callback_info info, size_t count,
                                                const char* method) {
  MethodArguments a;
  size_t argc = count < a.argv.size() ? count : a.argv.size();
  VMP_CHECK(check(napi_get_cb_info(env, info, &argc, a.argv.data(), &a.self, nullptr),
                  "Failed to read the arguments"));
  if (argc < count) {
    return BindingError(napi_invalid_arg,
                        std::string(method) + " takes " + std::to_string(count) + " arguments");
  }
  return a;
}

BindingResult<VerifyEntries> verify_entries(napi_env env, const MethodArguments& call) {
  const auto& argv = call.argv;
  VerifyEntries a;
  VMP_TRY(a.names, named_string(env, argv[0], "names"));
  VMP_TRY(a.kinds, typed_array<uint8_t>(env, argv[1], napi_uint8_array, "kinds"));
  VMP_TRY(a.sizes, typed_array<double>(env, argv[2], napi_float64_array, "sizes"));
  VMP_TRY(a.digests, named_string(env, argv[3], "digests"));
  VMP_TRY(a.targets, named_string(env, argv[4], "targets"));
  return a;
}

BindingResult<VerifyStart> verify_start(napi_env env, const MethodArguments& call) {
  const auto& argv = call.argv;
  VerifyStart a;
  VMP_TRY(a.dir, named_string(env, argv[0], "dir"));
  VMP_CHECK(check(napi_get_value_uint32(env, argv[1], &a.threads), "threads must be a number"));
  VMP_CHECK(check(napi_get_value_bool(env, argv[2], &a.list_extra), "listExtra must be a boolean"));
  napi_valuetype done_type;
  VMP_CHECK(check(napi_typeof(env, argv[3], &done_type), "Failed to inspect done"));
  if (done_type != napi_function) {
    return BindingError(napi_function_expected, "done must be a function");
  }
  a.done = argv[3];
  return a;
}

}  // namespace vorlen_manifests_parser::binding

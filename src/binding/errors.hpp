// The binding's one home for failures: the BindingError value and its status
// names, the helper every Node-API status goes through, the texts callers
// see, how a ParseError becomes a JavaScript value, when a failure is
// returned and when it is thrown, and the guard every entry point runs in.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/result.hpp"

namespace vorlen_manifests_parser::binding {

// Texts that callers see and match on; they are part of the package's
// contract, so changing one is a breaking change. The others callers see
// come from the core (ParseError::text(), runtime::abnormal_end_text()); the
// texts of host-call failures, made where the call is, name the call and are
// not contract.
namespace contract {
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kUnexpectedFailure = "unexpected native failure";
inline constexpr const char* kBackgroundTaskFailed = "background task failed";
// A JavaScript exception whose own text could not be read.
inline constexpr const char* kJavaScriptException = "JavaScript exception";
// "Failed to convert JavaScript value `Number 42 ` into a UTF-8 string"; the
// second prefix when the host refuses the string's bytes after its length.
inline constexpr const char* kConvertValuePrefix = "Failed to convert JavaScript value `";
inline constexpr const char* kConvertBytesPrefix = "Failed to convert napi `";
inline constexpr const char* kConvertSuffix = "` into a UTF-8 string";
}  // namespace contract

// Status carried when the host reports a value outside the known range.
inline constexpr int32_t kUnknownStatus = 1024;

// The name that becomes an Error's `code`: "Ok" … "NoExternalBuffersAllowed", else "Unknown".
std::string_view status_name(int32_t status);

// A Node-API status (1..22 kept, anything else 1024) and its reason. It may
// also hold a JavaScript exception that was caught and cleared while the
// failure arose; the reference is released when the error is dropped.
class BindingError {
 public:
  BindingError(napi_status status, std::string reason)
      : status_(normalise(static_cast<int32_t>(status))), reason_(std::move(reason)) {}
  BindingError(int32_t status, std::string reason)
      : status_(normalise(status)), reason_(std::move(reason)) {}

  BindingError(BindingError&& other) noexcept
      : status_(other.status_),
        reason_(std::move(other.reason_)),
        env_(other.env_),
        exception_(std::exchange(other.exception_, nullptr)) {}
  BindingError& operator=(BindingError&& other) noexcept {
    if (this != &other) {
      release_exception();
      status_ = other.status_;
      reason_ = std::move(other.reason_);
      env_ = other.env_;
      exception_ = std::exchange(other.exception_, nullptr);
    }
    return *this;
  }
  BindingError(const BindingError&) = delete;
  BindingError& operator=(const BindingError&) = delete;
  ~BindingError() { release_exception(); }

  int32_t status() const { return status_; }
  std::string_view code() const { return status_name(status_); }
  const std::string& reason() const { return reason_; }

  // Keeps `exception` alive until taken or dropped. Only on the JavaScript
  // thread that owns `env`.
  void capture(napi_env env, napi_ref exception) {
    release_exception();
    env_ = env;
    exception_ = exception;
  }
  bool has_exception() const { return exception_ != nullptr; }
  // Gives up ownership of the captured reference; the caller deletes it.
  napi_ref take_exception() { return std::exchange(exception_, nullptr); }

 private:
  static int32_t normalise(int32_t s) { return s >= 1 && s <= 22 ? s : kUnknownStatus; }
  void release_exception() {
    if (exception_ != nullptr) napi_delete_reference(env_, std::exchange(exception_, nullptr));
  }

  int32_t status_;
  std::string reason_;
  napi_env env_ = nullptr;
  napi_ref exception_ = nullptr;
};

// A value or a BindingError: the core's Result, with the binding's error.
template <class T>
using BindingResult = Result<T, BindingError>;
using BindingStatus = BindingResult<Unit>;

// Clears the pending JavaScript exception and keeps it in a GenericFailure
// whose reason is the exception's own text.
BindingError caught_exception(napi_env env);

// Names the env of a host call that may run JavaScript (see `check`).
struct RunsScript {
  napi_env env;
};

// Every Node-API status goes through `check`. Status 0 is success; anything
// else is a BindingError with `message`: a text, or a function that makes
// it, called only on failure.
template <class Message>
inline BindingStatus check(napi_status status, Message&& message) {
  if (status == napi_ok) return Unit{};
  if constexpr (std::is_invocable_v<Message>) {
    return BindingError(status, message());
  } else {
    return BindingError(status, std::forward<Message>(message));
  }
}
// Same for a call that may run JavaScript: an exception it raised is the
// failure, over the status.
template <class Message>
inline BindingStatus check(RunsScript script, napi_status status, Message&& message) {
  if (status == napi_ok) return Unit{};
  bool pending = false;
  if (status == napi_pending_exception ||
      (napi_is_exception_pending(script.env, &pending) == napi_ok && pending)) {
    return caught_exception(script.env);
  }
  return check(status, std::forward<Message>(message));
}

// ---- failures as JavaScript values ---------------------------------------------

// A parse or read failure as JavaScript sees it: a GenericFailure with the
// ParseError's text.
BindingError parse_failure(const ParseError& error);
// The allocation failure of an entry point.
BindingError out_of_memory();

// A new Error object: `code` the status name, `message` the reason.
BindingResult<napi_value> error_object(napi_env env, const BindingError& error);

// The JavaScript value of an error: the captured exception when it is an
// Error, else a new Error with `code` and `message`. Null only when the host
// refuses to make one.
napi_value error_value(napi_env env, BindingError&& error);

// Throws the error into the environment, unless an exception is already
// pending: that one stands (it is taken and thrown again), so the first of
// several failures is what JavaScript sees.
void throw_error(napi_env env, BindingError&& error);

// Failures of a parse (bad input, unreadable file) are returned to the
// caller as Error values; failures of the binding itself (argument misuse,
// a refused host call, allocation) are thrown. An entry point's body returns
// the value or the BindingError to throw; `entry_point` throws it, and is
// the one place where C++ exceptions are caught: allocation failure becomes
// a thrown "out of memory", anything else "unexpected native failure".
template <class Body>
napi_value entry_point(napi_env env, Body&& body) noexcept {
  try {
    BindingResult<napi_value> result = body();
    if (result.ok()) return result.value();
    throw_error(env, std::move(result).error());
  } catch (const std::bad_alloc&) {
    throw_error(env, out_of_memory());
  } catch (const std::length_error&) {
    throw_error(env, out_of_memory());
  } catch (...) {
    throw_error(env, BindingError(napi_generic_failure, contract::kUnexpectedFailure));
  }
  return nullptr;
}

}  // namespace vorlen_manifests_parser::binding

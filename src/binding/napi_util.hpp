// The binding layer's failure value, its status names, and the one helper
// through which every Node-API status is checked.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorlen_manifests_parser::binding {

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

// A value or a BindingError.
template <class T>
class [[nodiscard]] BindingResult {
 public:
  BindingResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}             // NOLINT
  BindingResult(BindingError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  BindingError&& error() && { return std::move(*std::get_if<1>(&v_)); }
  const BindingError& error() const& { return *std::get_if<1>(&v_); }

 private:
  std::variant<T, BindingError> v_;
};

struct Done {};
using BindingStatus = BindingResult<Done>;

// Status 0 is success; anything else is a BindingError with `message`.
inline BindingStatus check(napi_status status, const char* message) {
  if (status == napi_ok) return Done{};
  return BindingError(status, message);
}
// Same, building the message only when the call failed.
template <class MakeMessage>
inline BindingStatus check_with(napi_status status, MakeMessage&& make_message) {
  if (status == napi_ok) return Done{};
  return BindingError(status, make_message());
}

}  // namespace vorlen_manifests_parser::binding

// `VMP_NAPI_TRY(auto x, expr);` assigns the value of a BindingResult or returns its error.
#define VMP_NAPI_TRY(decl, expr) \
  VMP_NAPI_TRY_IMPL(VMP_NAPI_CONCAT(vmp_napi_try_, __LINE__), decl, expr)
#define VMP_NAPI_TRY_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
// `VMP_NAPI_CHECK(expr);` returns the error of a BindingResult whose value is not needed.
#define VMP_NAPI_CHECK(expr)                                                          \
  do {                                                                                \
    auto vmp_napi_check_result = (expr);                                              \
    if (!vmp_napi_check_result.ok()) return std::move(vmp_napi_check_result).error(); \
  } while (0)
#define VMP_NAPI_CONCAT_INNER(a, b) a##b
#define VMP_NAPI_CONCAT(a, b) VMP_NAPI_CONCAT_INNER(a, b)

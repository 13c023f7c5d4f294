// The module's one error type and the result type every parser returns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vorlen_manifests_parser {

// Failure of a reader operation or of reading a manifest file. Its text is the
// message alone.
struct IoError {
  std::string message;
};

class ParseError {
 public:
  enum class Kind : uint8_t { Io, Decompress, InvalidData, EncryptedNotSupported };

  static ParseError io(IoError e) { return ParseError(Kind::Io, std::move(e.message)); }
  static ParseError io(std::string message) { return io(IoError{std::move(message)}); }
  static ParseError end_of_data(std::string message) { return io(std::move(message)); }
  static ParseError decompress(std::string text) {
    return ParseError(Kind::Decompress, std::move(text));
  }
  static ParseError invalid_data(std::string text) {
    return ParseError(Kind::InvalidData, std::move(text));
  }
  static ParseError encrypted() { return ParseError(Kind::EncryptedNotSupported, {}); }

  Kind kind() const { return kind_; }
  // The carried text, without the kind's prefix; empty for EncryptedNotSupported.
  const std::string& detail() const { return detail_; }

  // What JavaScript callers see.
  std::string text() const {
    switch (kind_) {
      case Kind::Io:
        return "I/O: " + detail_;
      case Kind::Decompress:
        return "zlib-ng: " + detail_;
      case Kind::InvalidData:
        return "invalid data: " + detail_;
      case Kind::EncryptedNotSupported:
        break;
    }
    return "encrypted manifests are not supported";
  }

 private:
  ParseError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// A value or an error: a ParseError in the core, the binding's BindingError
// there. Deliberately small: `ok()`, `value()`, `error()`.
template <class T, class E = ParseError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return *std::get_if<1>(&v_); }
  E&& error() && { return std::move(*std::get_if<1>(&v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace vorlen_manifests_parser

#define VMP_CONCAT_INNER(a, b) a##b
#define VMP_CONCAT(a, b) VMP_CONCAT_INNER(a, b)

// `VMP_TRY(auto x, expr);` assigns the value of a Result or returns its error,
// whichever its error type.
#define VMP_TRY(decl, expr) VMP_TRY_IMPL(VMP_CONCAT(vmp_try_, __LINE__), decl, expr)
#define VMP_TRY_IMPL(tmp, decl, expr)           \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// `VMP_CHECK(expr);` returns the error of a Result whose value is not needed.
#define VMP_CHECK(expr)                                                     \
  do {                                                                      \
    auto vmp_check_result = (expr);                                         \
    if (!vmp_check_result.ok()) return std::move(vmp_check_result).error(); \
  } while (0)
